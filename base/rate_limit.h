#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace lv {

// Allows at most `limit` events in any window of `window`: a sliding window
// over the times of the events it allowed. Not thread-safe; one owner.
class RateLimit {
  public:
    using Clock = std::chrono::steady_clock;

    RateLimit(std::size_t limit, Clock::duration window) : m_limit(limit), m_window(window) {}

    // True, and counted, when one more event at `now` stays within the limit.
    bool allow(Clock::time_point now = Clock::now()) {
        while (!m_allowed.empty() && now - m_allowed.front() >= m_window)
            m_allowed.pop_front();
        if (m_allowed.size() >= m_limit)
            return false;
        m_allowed.push_back(now);
        return true;
    }

    std::size_t limit() const { return m_limit; }
    Clock::duration window() const { return m_window; }

  private:
    std::size_t m_limit;
    Clock::duration m_window;
    std::deque<Clock::time_point> m_allowed;
};

}  // namespace lv
