/*
 * Gives tray event kinds, mouse buttons and button states their text names. An event kind or
 * button outside the listed values falls back to "Click" or "Left", the defaults in TrayEvent; a
 * state other than Up reads as "Down".
 */
#include "platform/tray.h"

namespace lv::platform {

std::string_view to_string(TrayEvent::Kind kind) {
    switch (kind) {
        case TrayEvent::Kind::Click:
            return "Click";
        case TrayEvent::Kind::DoubleClick:
            return "DoubleClick";
        case TrayEvent::Kind::Enter:
            return "Enter";
        case TrayEvent::Kind::Move:
            return "Move";
        case TrayEvent::Kind::Leave:
            return "Leave";
    }
    return "Click";
}

std::string_view to_string(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return "Left";
        case MouseButton::Right:
            return "Right";
        case MouseButton::Middle:
            return "Middle";
    }
    return "Left";
}

std::string_view to_string(MouseButtonState state) {
    return state == MouseButtonState::Up ? "Up" : "Down";
}

}  // namespace lv::platform
