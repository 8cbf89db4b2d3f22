// Elements marked with data-shell-drag-region move the window when pressed
// ("deep": the element and everything inside that is not clickable; "" or
// "true": the element itself only; "false": never).
const osName = __TEMPLATE_os_name__
const attribute = 'data-shell-drag-region'
const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'])
const clickableRoles = new Set([
  'button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'
])

function isClickable(element) {
  if (clickableTags.has(element.tagName)) return true
  const editable = element.getAttribute('contenteditable')
  if (editable !== null && editable !== 'false') return true
  const tabindex = element.getAttribute('tabindex')
  if (tabindex !== null && tabindex !== '-1') return true
  const role = element.getAttribute('role')
  return role !== null && clickableRoles.has(role)
}

function acceptsDrag(event) {
  for (const element of event.composedPath()) {
    if (!(element instanceof HTMLElement)) continue
    const value = element.getAttribute(attribute)
    if (value === null) {
      if (isClickable(element)) return false
      continue
    }
    if (value === 'false') return false
    if (value === 'deep') return true
    if (value === '' || value === 'true') return element === event.target
  }
  return false
}

let recordedPosition = null
document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return
  if (!acceptsDrag(event)) return
  if (osName === 'macos' && event.detail === 2) {
    recordedPosition = [event.clientX, event.clientY]
    return
  }
  event.preventDefault()
  event.stopImmediatePropagation()
  const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging'
  window.__SHELL_INTERNALS__.invoke('plugin:window|' + command)
})

if (osName === 'macos') {
  document.addEventListener('mouseup', (event) => {
    if (event.button !== 0 || event.detail !== 2 || !recordedPosition) return
    const [x, y] = recordedPosition
    recordedPosition = null
    if (event.clientX === x && event.clientY === y && acceptsDrag(event)) {
      window.__SHELL_INTERNALS__.invoke('plugin:window|internal_toggle_maximize')
    }
  })
}
