#include "runtime/shell.h"

#include <algorithm>
#include <thread>

#include "base/fatal.h"
#include "base/process_info.h"
#include "platform/event_loop.h"

namespace lv::runtime {

Shell::Shell(std::shared_ptr<const config::Context> context, std::string invoke_key,
             WindowEventRelay::Hooks hooks)
    : m_context(std::move(context)),
      m_scripts(bridge::BridgeScripts::Settings{
          .os_name = os_name(),
          .invoke_key = invoke_key,
          .freeze_prototype = m_context->config.app.freeze_prototype,
      }),
      m_lifecycle(executable_path().value_or(std::string())),
      m_pages(m_windows, std::move(invoke_key), *Url::parse("shell://localhost")),
      m_events(m_pages.hub()),
      m_windows(WindowRegistry::Parts{
          .runtime = *this,
          .pages = m_pages,
          .scripts = m_scripts,
          .extensions = m_extensions,
          .observer = m_relay,
      }),
      m_relay(*this, m_windows, m_pages, std::move(hooks)),
      m_menus(*this, m_windows),
      m_workers(std::make_unique<ThreadPool>(std::max(4u, std::thread::hardware_concurrency()))) {
    m_lifecycle.set_page_question(
        [this](std::function<void(bool)> done) { m_windows.ask_pages_to_leave(std::move(done)); });
}

Shell::~Shell() {
    m_menus.clean_up();
}

bridge::Extension* Shell::extension(std::string_view name) const {
    const auto it = m_extension_index.find(name);
    return it == m_extension_index.end() ? nullptr : it->second;
}

int Shell::run() {
    // Asked to end by the system: leave through the event loop like a quit,
    // so that extensions clean up (the single-instance socket goes away).
    platform::EventLoop::on_termination_signal(
        [this](int signal) { m_lifecycle.exit(128 + signal); });
    const int code = platform::EventLoop::run([this] { on_ready(); });
    for (auto& extension : m_extensions) {
        extension->on_exit(*this);
    }
    clean_up();
    m_lifecycle.finish();
    return code;
}

void Shell::on_ready() {
    if (auto created = m_windows.create_configured(); !created) {
        fatal("Failed to setup app: " + created.error().message);
    }
    // The setup hook (the tray) and the launch's own URLs draw nothing in the
    // window: they wait for its first frame, which the user then sees sooner.
    const auto finish = [this] {
        if (auto ok = m_setup(*this); !ok) {
            fatal("Failed to setup app: " + ok.error().message);
        }
        m_open_urls.release();
    };
    const auto labels = m_windows.labels();
    if (auto* first = labels.empty() ? nullptr : m_windows.find(labels.front()))
        first->after_first_frame(finish);
    else
        finish();
}

void Shell::clean_up() {
    m_menus.clean_up();
    m_pages.clear_resources();
    m_windows.close_all();
}

}  // namespace lv::runtime
