#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/extension.h"
#include "bridge/runtime.h"
#include "bridge/scripts.h"
#include "runtime/events.h"
#include "runtime/hooks.h"
#include "runtime/lifecycle.h"
#include "runtime/menus.h"
#include "runtime/open_urls.h"
#include "runtime/pages.h"
#include "runtime/window_events.h"
#include "runtime/windows.h"

namespace lv::runtime {

class ShellBuilder;

// The runtime of the process: owns the extensions, the worker pool and the
// services (windows, events, menus and trays, open-URL requests, exit and
// restart) for the life of the process. The application looks windows up by
// label and keeps no handles of its own.
class Shell final : public bridge::Runtime {
  public:
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Main thread. Runs the event loop: creates the windows the configuration
    // lists (the main window among them, WindowRegistry::create_configured),
    // runs the setup hook, then serves events until an exit is requested.
    // Returns the exit status after the exit event and the clean-up; with a
    // restart requested it starts the new instance instead and does not
    // return.
    int run();

    const config::Context& context() const override { return *m_context; }
    ThreadPool& workers() override { return *m_workers; }
    bridge::Extension* extension(std::string_view name) const override;
    bridge::Windows& windows() override { return m_windows; }
    const bridge::Windows& windows() const override { return m_windows; }
    bridge::Events& events() override { return m_events; }
    bridge::Menus& menus() override { return m_menus; }
    bridge::Lifecycle& lifecycle() override { return m_lifecycle; }
    bridge::OpenUrls& open_urls() override { return m_open_urls; }
    bridge::PageAccess& pages() override { return m_pages; }

  private:
    friend class ShellBuilder;
    Shell(std::shared_ptr<const config::Context> context, std::string invoke_key,
          WindowEventRelay::Hooks hooks);

    void on_ready();
    void clean_up();

    std::shared_ptr<const config::Context> m_context;
    std::vector<std::unique_ptr<bridge::Extension>> m_extensions;
    // By name, the first of each name; fixed once built (every call looks up
    // its extension here).
    std::map<std::string, bridge::Extension*, std::less<>> m_extension_index;
    SetupHook m_setup;
    bridge::BridgeScripts m_scripts;

    ProcessLifecycle m_lifecycle;
    OpenUrlQueue m_open_urls;
    // The services refer to each other; each uses the others only once the
    // whole runtime is built.
    PageState m_pages;
    EventBus m_events;
    WindowRegistry m_windows;
    WindowEventRelay m_relay;
    MenuService m_menus;
    // Last, so that it is joined first: no command body outlives the services.
    std::unique_ptr<ThreadPool> m_workers;
};

}  // namespace lv::runtime
