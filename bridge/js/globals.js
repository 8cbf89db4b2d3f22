// The globals every page gets first. Each is read-only, non-enumerable and
// non-configurable, so page scripts cannot replace them. (`window.ipc` comes
// from the webview itself, before these.)
;(function () {
  'use strict'
  Object.defineProperty(window, 'isShell', { value: true })
  if (!('__SHELL_INTERNALS__' in window)) {
    Object.defineProperty(window, '__SHELL_INTERNALS__', { value: { plugins: {} } })
  }
})()
