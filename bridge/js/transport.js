// How an invoke message reaches the shell: a POST to the ipc scheme, or, once
// that has failed in this page, the script-message channel.
//
// The invoke key must stay out of reach of page code. Everything this script
// calls is taken here, while it runs before any page script; page code may
// later replace globals and prototype members, but nothing it installs is
// ever called with the key or with an object that holds it. The key travels
// only in objects without a prototype, straight into the engine's fetch, or
// as text joined to a record that has already been serialised.
;(function () {
  'use strict'
  const osName = __TEMPLATE_os_name__
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__
  const invokeKey = __TEMPLATE_invoke_key__
  const keyMember = '"__SHELL_INVOKE_KEY__":' + JSON.stringify(invokeKey) + '}'

  const apply = Reflect.apply
  const fetchResource = window.fetch
  const stringify = JSON.stringify
  const encode = encodeURIComponent
  const isArray = Array.isArray
  const arrayFrom = Array.from
  const isView = ArrayBuffer.isView
  const MapType = Map
  const mapForEach = Map.prototype.forEach
  const Bytes = Uint8Array
  const Buffer = ArrayBuffer
  const HeaderList = Headers
  const headersGet = Headers.prototype.get
  const headersForEach = Headers.prototype.forEach
  const responseHeaders = Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get
  const readJson = Response.prototype.json
  const readText = Response.prototype.text
  const readBytes = Response.prototype.arrayBuffer
  const indexOf = String.prototype.indexOf
  const slice = String.prototype.slice
  // Argument lists for `apply`, made once (they are only ever read).
  const noArguments = []
  const responseName = ['Shell-Response']
  const typeName = ['Content-Type']
  const comma = [',']
  const internals = window.__SHELL_INTERNALS__
  const postMessage = window.ipc && window.ipc.postMessage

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

  // Applies at every depth of a payload; it only ever sees page values.
  function replacer(_key, value) {
    if (value instanceof MapType) {
      const object = {}
      apply(mapForEach, value, [
        (v, k) => {
          object[k] = v
        }
      ])
      return object
    }
    if (value instanceof Bytes) return arrayFrom(value)
    if (value instanceof Buffer) return arrayFrom(new Bytes(value))
    if (typeof value === 'object' && value !== null && '__SHELL_TO_IPC_KEY__' in value) {
      return value['__SHELL_TO_IPC_KEY__']()
    }
    return value
  }

  // The page's headers, as a record without a prototype (names lower-case).
  function headerRecord(init) {
    const record = { __proto__: null }
    apply(headersForEach, new HeaderList(init), [
      (value, name) => {
        record[name] = value
      }
    ])
    return record
  }

  // One request over the scheme. A failing callback is the page's own error;
  // only a failed request or body switches the transport.
  async function roundTrip(url, init, callback, error, message) {
    let target, value
    try {
      const response = await fetchResource(url, init)
      const list = apply(responseHeaders, response, noArguments)
      target = apply(headersGet, list, responseName) === 'ok' ? callback : error
      let type = apply(headersGet, list, typeName) || ''
      const end = apply(indexOf, type, comma)
      if (end >= 0) type = apply(slice, type, [0, end])
      const read =
        type === 'application/json' ? readJson : type === 'text/plain' ? readText : readBytes
      value = await apply(read, response, noArguments)
    } catch (e) {
      if (leaving) return
      console.warn(
        'IPC custom protocol failed, Shell will now use the postMessage interface instead',
        e
      )
      customProtocolIpcFailed = true
      sendIpcMessage(message)
      return
    }
    internals.runCallback(target, value)
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message
    if (!customProtocolIpcFailed && (osName !== 'android' || cmd === fetchChannelDataCommand)) {
      let contentType = 'application/json'
      let body = payload
      if (payload instanceof Buffer || isView(payload) || isArray(payload)) {
        contentType = 'application/octet-stream'
      } else {
        body = stringify(payload, replacer)
      }
      const pageHeaders = options && options.headers
      let headers
      if (pageHeaders) {
        headers = headerRecord(pageHeaders)
        headers['content-type'] = contentType
        headers['shell-callback'] = '' + callback
        headers['shell-error'] = '' + error
        headers['shell-invoke-key'] = invokeKey
      } else {
        headers = {
          __proto__: null,
          'content-type': contentType,
          'shell-callback': '' + callback,
          'shell-error': '' + error,
          'shell-invoke-key': invokeKey
        }
      }
      roundTrip(
        'ipc://localhost/' + encode(cmd),
        { __proto__: null, method: 'POST', body, headers },
        callback,
        error,
        message
      )
    } else {
      // The record holds only what the page gave; the key joins it as text.
      const text = stringify(
        {
          cmd,
          callback,
          error,
          options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
          payload
        },
        replacer
      )
      if (typeof text !== 'string' || text[0] !== '{' || text[text.length - 1] !== '}') return
      postMessage((text === '{}' ? '{' : apply(slice, text, [0, -1]) + ',') + keyMember)
    }
  }

  Object.defineProperty(internals, 'postMessage', { value: sendIpcMessage })
})()
