Object.defineProperty(window, '__SHELL_EVENT_PLUGIN_INTERNALS__', {
  value: {
    unregisterListener: function (event, eventId) {
      const table = window['__internal_unstable_listeners_object_id__']
      const listener = table && table[event] && table[event][eventId]
      if (listener) window.__SHELL_INTERNALS__.unregisterCallback(listener.handlerId)
    }
  }
})
