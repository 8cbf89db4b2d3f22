/*
 * Ends or restarts the process through the event loop, with a direct way out for when the loop
 * refuses to quit. quit() may ask the pages first and then joins exit(); restart() records the
 * wish that finish() acts on.
 */
#include "runtime/lifecycle.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "platform/event_loop.h"
#include "runtime/restart.h"

namespace lv::runtime {

void ProcessLifecycle::exit(int code) {
    if (platform::EventLoop::quit(code))
        return;
    log::error("failed to exit: the event loop has been closed");
    // _Exit runs no destructors or exit handlers and may leave buffered output unwritten, hence
    // the flush.
    std::fflush(nullptr);
    std::_Exit(code);
}

void ProcessLifecycle::quit() {
    platform::EventLoop::run_or_post([this] {
        if (!m_ask_pages) {
            exit(0);
            return;
        }
        // A second Quit while the pages are asked changes nothing.
        if (std::exchange(m_quitting, true))
            return;
        log::debug("quit: asking the pages");
        m_ask_pages([this](bool all_may_go) {
            // Reset on either answer, so that a cancelled quit can be asked for again.
            m_quitting = false;
            if (all_may_go)
                exit(0);
            else
                log::info("quit cancelled: a page stays");
        });
    });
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
