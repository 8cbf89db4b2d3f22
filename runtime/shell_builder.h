#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "bridge/extension.h"
#include "config/context.h"
#include "runtime/hooks.h"
#include "runtime/shell.h"

namespace lv::runtime {

// Collects what the runtime is built from. The extension list keeps
// registration order; registering a name again removes the earlier entry and
// appends the new one.
class ShellBuilder {
  public:
    ShellBuilder& extension(std::unique_ptr<bridge::Extension> extension);
    ShellBuilder& setup(SetupHook hook);
    ShellBuilder& on_window_event(WindowEventHook hook);
    ShellBuilder& on_load_failed(LoadErrorPage page);
    ShellBuilder& on_web_process_ended(WebProcessEndPage page);
    ShellBuilder& menu(MenuProducer producer);

    const std::vector<std::unique_ptr<bridge::Extension>>& extensions() const {
        return m_extensions;
    }

    // Main thread. Creates the event loop, registers the shell's schemes,
    // installs the menus and initialises the extensions in list order. The
    // error text is the failure's message.
    Result<std::unique_ptr<Shell>> build(config::Context context);

  private:
    std::vector<std::unique_ptr<bridge::Extension>> m_extensions;
    SetupHook m_setup = [](bridge::Runtime&) -> Result<void> { return {}; };
    std::vector<WindowEventHook> m_window_hooks;
    LoadErrorPage m_load_error_page;
    WebProcessEndPage m_web_process_end_page;
    MenuProducer m_menu;
};

}  // namespace lv::runtime
