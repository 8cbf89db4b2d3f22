;(function () {
  'use strict'
  const internals = window.__SHELL_INTERNALS__
  Object.defineProperty(internals, 'ipc', {
    value: Object.freeze((message) => internals.postMessage(message))
  })
})()
