#include "app/recovery.h"

#include <memory>

#include "app/main_window.h"

namespace lv::app {

Recovery CrashRecovery::on_end(runtime::WebProcessEnd why, Clock::time_point now) {
    const bool repeated = m_last_end && now - *m_last_end < kRepeatWindow;
    m_last_end = now;
    if (why == runtime::WebProcessEnd::Unresponsive)
        return Recovery::StoppedAnswering;
    return repeated ? Recovery::EndedRepeatedly : Recovery::ReloadNow;
}

void install_crash_recovery(runtime::ShellBuilder& builder) {
    auto recovery = std::make_shared<CrashRecovery>();
    builder.on_web_process_ended(
        [recovery](std::string_view label, std::string_view url,
                   runtime::WebProcessEnd why) -> std::optional<std::string> {
            // Only the application window gets the page of our own; others stay
            // as the engine leaves them.
            if (label != kMainWindow)
                return std::nullopt;
            return recovery_page(url, recovery->on_end(why, CrashRecovery::Clock::now()));
        });
}

}  // namespace lv::app
