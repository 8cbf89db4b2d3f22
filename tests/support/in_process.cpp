/*
 * Assembles the application shell in the test process, runs its event loop on the calling thread
 * and lets a driver act on it from a second thread. The setup hook starts the driver, whose return
 * asks the shell to exit; that ends run() and allows the join. Reports and LogLines carry values
 * from callbacks to waiting tests, each under its own mutex. The remaining helpers poll the main
 * thread, list command keys and build pages that can report back.
 */
#include "tests/support/in_process.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "app/main_window.h"
#include "base/log.h"
#include "bridge/commands/core.h"
#include "config/context.h"
#include "tests/support/data_home.h"
#include "tests/support/main_thread.h"
#include "tests/support/tray_host.h"

namespace lv::test {
namespace {

std::string brotli(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    // size goes in as the buffer's capacity and comes back as the number of bytes written, which
    // the resize then trims to.
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

}  // namespace

void Reports::push(Json value) {
    {
        std::lock_guard lock(m_mutex);
        m_values.push_back(std::move(value));
    }
    // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
    m_changed.notify_all();
}

std::optional<Json> Reports::next(std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    // Values stay in the vector and m_taken indexes the next one. With two pushed and one taken, 2
    // > 1 holds and m_values[1] is returned. A timeout leaves m_taken alone, so a late report goes
    // to the next call.
    if (!m_changed.wait_for(lock, deadline, [&] { return m_values.size() > m_taken; })) {
        return std::nullopt;
    }
    return m_values[m_taken++];
}

int run_shell(config::Config config, std::function<void(bridge::Runtime&)> driver) {
    return run_shell(ShellSetup{.config = std::move(config)}, std::move(driver));
}

int run_shell(ShellSetup setup, std::function<void(bridge::Runtime&)> driver) {
    (void)test_data_home();  // website data of test runs stays out of the home
    runtime::ShellBuilder builder;
    std::thread driver_thread;
    std::unique_ptr<TestTrayWatcher> tray_host;
    if (setup.tray_host) {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        tray_host = std::make_unique<TestTrayWatcher>(bus ? bus : "");
    }
    builder.setup([&](bridge::Runtime& shell) -> Result<void> {
        if (tray_host) {
            LV_TRY(shell.menus().add_tray(
                {.icon = platform::Image{{0, 0, 0, 255}, 1, 1}},
                [](bridge::Runtime&, platform::TrayIcon&, const platform::TrayEvent&) {}));
        }
        // driver and shell are captured by reference, which holds because run_shell joins this
        // thread after run() returns and before its locals go away.
        driver_thread = std::thread([&shell, &driver, with_tray = tray_host != nullptr] {
            if (with_tray && !eventually_on_main([] { return platform::any_tray_icon_shown(); })) {
                ADD_FAILURE() << "the tray host did not show the tray icon";
            } else {
                driver(shell);
            }
            // Reached after a tray failure too; without it run() would keep waiting and the test
            // would hang instead of failing.
            shell.lifecycle().exit(0);
        });
        return {};
    });
    builder.on_window_event(app::close_rule);
    if (setup.reports) {
        bridge::CommandTable commands;
        // The command keeps this bare pointer, so the Reports object must outlive the run.
        Reports* reports = setup.reports;
        commands.add("report", bridge::Execution::Main,
                     [reports](bridge::Invocation& call) -> Result<bridge::Body> {
                         reports->push(call.args.value("value", Json()));
                         return Json();
                     });
        builder.extension(std::make_unique<bridge::CoreExtension>("test", std::move(commands)));
        setup.granted.push_back("plugin:test|report");
    }
    if (setup.customize)
        setup.customize(builder);

    // A deque does not move its elements when it grows at the end, so earlier data() pointers stay
    // valid; a vector could relocate short strings along with their inline bytes. Being static, it
    // also outlives each shell.
    static std::deque<std::string> storage;  // the asset table borrows these bytes
    auto assets = config::built_in_assets();
    for (const auto& [path, html] : setup.pages) {
        const auto& stored = storage.emplace_back(brotli(html));
        assets.insert(path, {reinterpret_cast<const uint8_t*>(stored.data()), stored.size()});
    }
    auto context = config::build_context(std::move(assets), std::move(setup.config));
    // Negative results mark failures before the loop ran: -1 for the context, -2 for the build.
    if (!context)
        return -1;
    const config::Grant main_window{
        {config::GrantContext::Kind::Local, {}}, {"main"}, {}, std::nullopt};
    // Assignment replaces the entry a command may already have, leaving local pages in window
    // "main" as its one grant.
    for (const auto& command : setup.granted)
        context->permissions.allowed[command] = {main_window};
    auto shell = builder.build(std::move(*context));
    if (!shell)
        return -2;
    const int code = (*shell)->run();
    if (driver_thread.joinable())
        driver_thread.join();
    return code;
}

// The predicate is tried before the clock is checked, so it is evaluated even with a zero
// deadline. An empty result from run_on_main ends the wait at once with false.
bool eventually_on_main(std::function<bool()> predicate, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto held = test::run_on_main(predicate);
        if (held && *held)
            return true;
        if (!held || std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

LogLines::LogLines() {
    log::set_sink([this](log::Level, std::string_view line) {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
    });
}

// The sink holds a pointer to this object, so it is removed before the members it writes to are
// destroyed.
LogLines::~LogLines() {
    log::set_sink(nullptr);
}

std::vector<std::string> LogLines::lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogLines::starting_with(const std::string& prefix) {
    std::vector<std::string> out;
    // lines() takes the lock itself and returns a copy, so the mutex must not be held here.
    for (auto& l : lines()) {
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    }
    return out;
}

// Compares whole lines, and lines collected before the call count as well.
bool LogLines::wait_for(const std::string& line, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto all = lines();
        if (std::find(all.begin(), all.end(), line) != all.end())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

// For "window" this reads the manifest "core:window" and yields keys such as
// "plugin:window|set_size". Unknown extensions are skipped, and a command allowed by two
// permissions appears twice.
std::vector<std::string> every_command_of(std::initializer_list<std::string_view> extensions) {
    std::vector<std::string> keys;
    const auto manifests = config::built_in_manifests();
    for (const auto extension : extensions) {
        auto it = manifests.find("core:" + std::string(extension));
        if (it == manifests.end())
            continue;
        for (const auto& [id, permission] : it->second.permissions) {
            for (const auto& command : permission.allow) {
                keys.push_back("plugin:" + std::string(extension) + "|" + command);
            }
        }
    }
    return keys;
}

// script and head go in verbatim, so a closing script tag inside script would end the block early.
// report() works only when the shell was set up with reports.
std::string html_page(const std::string& script, const std::string& head) {
    return "<!doctype html><html><head><meta charset=\"utf-8\">" + head +
           "</head><body><script>\n"
           "const invoke = window.__SHELL_INTERNALS__.invoke;\n"
           "const report = (value) => invoke('plugin:test|report', { value });\n" +
           script + "\n</script></body></html>";
}

}  // namespace lv::test
