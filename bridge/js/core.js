// Callbacks, URL building and command invocation.
;(function () {
  'use strict'
  const internals = window.__SHELL_INTERNALS__
  const callbacks = new Map()

  const idSource = new Uint32Array(1)
  function uid() {
    window.crypto.getRandomValues(idSource)
    return idSource[0]
  }

  function transformCallback(callback, once = false) {
    const id = uid()
    callbacks.set(id, (data) => {
      if (once) unregisterCallback(id)
      return callback && callback(data)
    })
    return id
  }

  function unregisterCallback(id) {
    callbacks.delete(id)
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id)
    if (callback) {
      callback(data)
    } else {
      console.warn(
        `[SHELL] Couldn't find callback id ${id}. This can happen when the page is reloaded ` +
          'while an asynchronous operation is still running.'
      )
    }
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return protocol + '://localhost/' + encodeURIComponent(filePath)
  }

  // Calls made before `ipc` exists wait in order; a poll every 50 ms sends
  // them once it appears.
  const pending = []
  function whenIpcReady(action) {
    if (internals.ipc) {
      action()
      return
    }
    pending.push(action)
    if (pending.length === 1) {
      const timer = setInterval(() => {
        if (!internals.ipc) return
        clearInterval(timer)
        pending.splice(0).forEach((a) => a())
      }, 50)
    }
  }

  // The two once-callbacks of a call, without the general wrapper: each
  // removes both entries before it settles the promise.
  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = uid()
      const error = uid()
      callbacks.set(callback, (result) => {
        callbacks.delete(callback)
        callbacks.delete(error)
        resolve(result)
      })
      callbacks.set(error, (e) => {
        callbacks.delete(error)
        callbacks.delete(callback)
        reject(e)
      })
      const message = { cmd, callback, error, payload, options }
      if (internals.ipc) internals.ipc(message)
      else whenIpcReady(() => internals.ipc(message))
    })
  }

  const members = {
    convertFileSrc,
    transformCallback,
    unregisterCallback,
    runCallback,
    callbacks,
    invoke
  }
  for (const [name, value] of Object.entries(members)) {
    Object.defineProperty(internals, name, { value })
  }
})()
