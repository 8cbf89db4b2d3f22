#include "runtime/lifecycle.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "platform/event_loop.h"
#include "runtime/restart.h"

namespace lv::runtime {

void ProcessLifecycle::exit(int code) {
    if (platform::EventLoop::quit(code))
        return;
    log::error("failed to exit: the event loop has been closed");
    std::fflush(nullptr);
    std::_Exit(code);
}

void ProcessLifecycle::restart() {
    m_restart = true;
    if (platform::EventLoop::quit(2147483647))
        return;
    start_new_instance(m_executable_path);
}

void ProcessLifecycle::finish() const {
    if (m_restart)
        start_new_instance(m_executable_path);
}

}  // namespace lv::runtime
