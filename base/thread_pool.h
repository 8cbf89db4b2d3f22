#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lv {

// A fixed set of worker threads that run queued tasks in submission order
// (each task on whichever worker is free).
class ThreadPool {
  public:
    explicit ThreadPool(size_t threads);
    ~ThreadPool();  // finishes the queued tasks, then joins
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Any thread. Queues `task`; returns false once the pool is shutting down.
    bool submit(std::function<void()> task);

  private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace lv
