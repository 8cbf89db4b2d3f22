;(function () {
  Object.defineProperty(window.__SHELL_INTERNALS__, 'ipc', {
    value: Object.freeze((message) => window.__SHELL_INTERNALS__.postMessage(message))
  })
})()
