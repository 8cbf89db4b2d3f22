#pragma once

// What the application hands the runtime when it is built: hooks called from
// inside the event loop, and the pages shown in place of a failed one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bridge/runtime.h"
#include "platform/menu.h"

namespace lv::runtime {

struct WindowEvent {
    enum class Kind {
        CloseRequested,
        Destroyed,
        Resized,
        Moved,
        Focused,
        Blurred,
        ScaleChanged,
        ThemeChanged,
        DragEnter,
        DragOver,
        DragDrop,
        DragLeave,
    };
    Kind kind;
    // CloseRequested only: a hook sets it to keep the window.
    bool close_prevented = false;
};

using SetupHook = std::function<Result<void>(bridge::Runtime&)>;
using WindowEventHook =
    std::function<void(bridge::Runtime&, const std::string& label, WindowEvent&)>;
// Builds the page shown in place of one the main frame could not load.
using LoadErrorPage = std::function<std::optional<std::string>(
    std::string_view label, std::string_view url, std::string_view error)>;

// Why the page of a webview is gone with the process that ran it.
enum class WebProcessEnd { Crashed, OutOfMemory, Unresponsive };
// Builds the page shown in place of one whose web process ended (`url` was
// its address); nothing leaves the webview blank.
using WebProcessEndPage = std::function<std::optional<std::string>(
    std::string_view label, std::string_view url, WebProcessEnd why)>;

// Makes the application menu while the runtime is built; the default menu is
// used when the builder has none.
using MenuProducer = std::function<Result<std::shared_ptr<platform::Menu>>(bridge::Runtime&)>;

}  // namespace lv::runtime
