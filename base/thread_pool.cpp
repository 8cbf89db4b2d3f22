/*
 * Runs queued tasks on worker threads that sleep on one condition variable; the mutex guards the
 * queue and the stopping flag, and tasks run outside it.
 */
#include "base/thread_pool.h"

namespace lv {

ThreadPool::ThreadPool(size_t threads) {
    // At least one worker, or queued tasks would never run.
    if (threads == 0)
        threads = 1;
    for (size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
}

bool ThreadPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // The queue is empty here only when stopping, so tasks queued before shutdown still
            // run before the workers exit.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the worker keeps serving.
        }
    }
}

}  // namespace lv
