;(function () {
  function deepFreeze(object) {
    Object.getOwnPropertyNames(object).forEach((name) => {
      const value = object[name]
      if (value && typeof value === 'object') deepFreeze(value)
    })
    return Object.freeze(object)
  }
  Object.defineProperty(window.__SHELL_INTERNALS__, '__SHELL_PATTERN__', {
    value: deepFreeze({ pattern: 'brownfield' })
  })
})()
