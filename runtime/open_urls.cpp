/*
 * Holds URL requests until release, then forwards each one to the subscribed handlers. The mutex
 * guards only the flag and the held list, so handlers run with it unlocked and may call open
 * themselves.
 */
#include "runtime/open_urls.h"

#include "platform/event_loop.h"

namespace lv::runtime {

void OpenUrlQueue::subscribe(Handler handler) {
    m_handlers.push_back(std::move(handler));
}

void OpenUrlQueue::open(std::vector<std::string> urls) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_released) {
            m_held.push_back(std::move(urls));
            return;
        }
    }
    platform::EventLoop::run_or_post([this, urls = std::move(urls)] { dispatch(urls); });
}

void OpenUrlQueue::release() {
    std::vector<std::vector<std::string>> held;
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        // Swapped under the same lock as the flag, so a concurrent open lands in this batch or
        // sees the flag, and no request is lost.
        held.swap(m_held);
    }
    for (const auto& urls : held)
        dispatch(urls);
}

void OpenUrlQueue::dispatch(const std::vector<std::string>& urls) {
    for (const auto& handler : m_handlers)
        handler(urls);
}

}  // namespace lv::runtime
