#include "tests/support/in_process.h"

#include <algorithm>

#include "app/main_window.h"
#include "base/log.h"
#include "config/context.h"

namespace lv::test {

int run_shell(config::Config config, std::function<void(bridge::Shell&)> driver,
              bridge::ShellBuilder builder) {
    std::thread driver_thread;
    builder.setup([&](bridge::Shell& shell) -> Result<void> {
        driver_thread = std::thread([&shell, &driver] {
            driver(shell);
            shell.exit(0);
        });
        return {};
    });
    builder.on_window_event(app::close_rule);
    auto context = config::build_context(config::built_in_assets(), std::move(config));
    if (!context) return -1;
    auto shell = builder.build(std::move(*context));
    if (!shell) return -2;
    const int code = (*shell)->run();
    if (driver_thread.joinable()) driver_thread.join();
    return code;
}

bool eventually_on_main(std::function<bool()> predicate, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto held = platform::run_on_main(predicate);
        if (held && *held) return true;
        if (!held || std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

LogLines::LogLines() {
    log::set_sink([this](log::Level, std::string_view line) {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
    });
}

LogLines::~LogLines() { log::set_sink(nullptr); }

std::vector<std::string> LogLines::lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogLines::starting_with(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : lines()) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

bool LogLines::wait_for(const std::string& line, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto all = lines();
        if (std::find(all.begin(), all.end(), line) != all.end()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace lv::test
