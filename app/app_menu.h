#pragma once

#include "runtime/hooks.h"

namespace lv::app {

// The application's menu bar: the standard menus, with "Find…" (Ctrl+F, for
// what the page leaves unhandled) at the end of Edit, and "Lumevarde Help"
// (F1, as desktop programs have it) in Help, which the desktop does not fill
// as macOS does.
runtime::MenuProducer app_menu();

}  // namespace lv::app
