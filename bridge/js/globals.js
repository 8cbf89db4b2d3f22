// The globals every page gets first. Each is read-only, non-enumerable and
// non-configurable, so page scripts cannot replace them.
;(function () {
  Object.defineProperty(window, 'isShell', { value: true })
  if (!('__SHELL_INTERNALS__' in window)) {
    Object.defineProperty(window, '__SHELL_INTERNALS__', { value: { plugins: {} } })
  }
  // The webview's script-message channel, captured now so that a page cannot
  // redirect it later.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc
  if (handler && !('ipc' in window)) {
    Object.defineProperty(window, 'ipc', {
      value: Object.freeze({ postMessage: (message) => handler.postMessage(message) })
    })
  }
})()
