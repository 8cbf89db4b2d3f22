// Zoom with Control (Command on macOS) and -, = or +, 0, and with Control and
// the mouse wheel; the level stays within 0.2 .. 10.
;(function () {
  const osName = __TEMPLATE_os_name__
  let level = 1
  function apply(next) {
    level = Math.min(10, Math.max(0.2, next))
    window.__SHELL_INTERNALS__.invoke('plugin:webview|set_webview_zoom', { value: level })
  }
  window.addEventListener('keydown', (event) => {
    const modifier = osName === 'macos' ? event.metaKey : event.ctrlKey
    if (!modifier) return
    if (event.key === '-') apply(level - 0.2)
    else if (event.key === '=' || event.key === '+') apply(level + 0.2)
    else if (event.key === '0') apply(1)
  })
  window.addEventListener(
    'mousewheel',
    (event) => {
      if (!event.ctrlKey) return
      event.preventDefault()
      apply(event.deltaY < 0 ? level + 0.2 : level - 0.2)
    },
    { passive: false }
  )
})()
