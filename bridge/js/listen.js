// Evaluated by the shell for each page listener it records.
;(function () {
  const event = __TEMPLATE_event__
  const eventId = __TEMPLATE_event_id__
  const record = { target: __TEMPLATE_target__, handlerId: __TEMPLATE_handler_id__ }
  const key = '__internal_unstable_listeners_object_id__'
  if (window[key] === undefined) {
    Object.defineProperty(window, key, { value: Object.create(null) })
  }
  const listeners = window[key]
  if (listeners[event] === undefined) {
    Object.defineProperty(listeners, event, { value: Object.create(null) })
  }
  Object.defineProperty(listeners[event], eventId, { value: record, configurable: true })
})()
