// How an invoke message reaches the shell: a POST to the ipc scheme, or, once
// that has failed in this page, the script-message channel.
;(function () {
  const osName = __TEMPLATE_os_name__
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__
  const invokeKey = __TEMPLATE_invoke_key__
  let customProtocolIpcFailed = false
  // Requests cut off because the page is going away may already have reached
  // the shell; sending them again would run their commands twice.
  let leaving = false
  window.addEventListener('pagehide', () => {
    leaving = true
  })
  window.addEventListener('pageshow', () => {
    leaving = false
  })

  function processIpcMessage(message) {
    if (
      message instanceof ArrayBuffer ||
      ArrayBuffer.isView(message) ||
      Array.isArray(message)
    ) {
      return { contentType: 'application/octet-stream', data: message }
    }
    const data = JSON.stringify(message, (_key, value) => {
      if (value instanceof Map) {
        const object = {}
        value.forEach((v, k) => {
          object[k] = v
        })
        return object
      }
      if (value instanceof Uint8Array) return Array.from(value)
      if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value))
      if (typeof value === 'object' && value !== null && '__SHELL_TO_IPC_KEY__' in value) {
        return value['__SHELL_TO_IPC_KEY__']()
      }
      return value
    })
    return { contentType: 'application/json', data }
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message
    if (!customProtocolIpcFailed && (osName !== 'android' || cmd === fetchChannelDataCommand)) {
      const { contentType, data } = processIpcMessage(payload)
      const headers = new Headers((options && options.headers) || {})
      headers.set('Content-Type', contentType)
      headers.set('Shell-Callback', String(callback))
      headers.set('Shell-Error', String(error))
      headers.set('Shell-Invoke-Key', invokeKey)
      fetch(window.__SHELL_INTERNALS__.convertFileSrc(cmd, 'ipc'), {
        method: 'POST',
        body: data,
        headers
      })
        .then((response) => {
          const callbackId = response.headers.get('Shell-Response') === 'ok' ? callback : error
          const type = (response.headers.get('Content-Type') || '').split(',')[0]
          if (type === 'application/json') return response.json().then((r) => [callbackId, r])
          if (type === 'text/plain') return response.text().then((r) => [callbackId, r])
          return response.arrayBuffer().then((r) => [callbackId, r])
        })
        // A failing callback is the page's own error; only a failed request
        // or body switches the transport.
        .then(
          ([callbackId, value]) => window.__SHELL_INTERNALS__.runCallback(callbackId, value),
          (e) => {
            if (leaving) return
            console.warn(
              'IPC custom protocol failed, Shell will now use the postMessage interface instead',
              e
            )
            customProtocolIpcFailed = true
            sendIpcMessage(message)
          }
        )
    } else {
      const { data } = processIpcMessage({
        cmd,
        callback,
        error,
        options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
        payload,
        __SHELL_INVOKE_KEY__: invokeKey
      })
      window.ipc.postMessage(data)
    }
  }

  Object.defineProperty(window.__SHELL_INTERNALS__, 'postMessage', { value: sendIpcMessage })
})()
