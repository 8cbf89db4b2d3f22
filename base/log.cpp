/*
 * Passes diagnostic lines to one process-wide sink, held by shared pointer under a mutex. Writers
 * copy the pointer under the lock and call the sink after releasing it, so a sink may call
 * set_sink without deadlock, and a replaced sink lives until its last running call returns. Calls
 * from several threads can therefore overlap inside one sink. With no sink attached, lines are
 * dropped.
 */
#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace lv::log {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Sink> g_sink;

}  // namespace

void set_sink(Sink sink) {
    // An empty function becomes a null pointer, so enabled() and write() need only test the
    // pointer.
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(g_mutex);
    g_sink = std::move(next);
}

void init_from_environment() {
    const char* value = std::getenv("LUMEVARDE_LOG");
    if (!value)
        return;
    const std::string name(value);
    Level threshold;
    if (name == "debug") {
        threshold = Level::Debug;
    } else if (name == "info") {
        threshold = Level::Info;
    } else if (name == "warn") {
        threshold = Level::Warn;
    } else if (name == "error") {
        threshold = Level::Error;
    } else {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    set_sink([threshold, start](Level level, std::string_view line) {
        if (level < threshold)
            return;
        static const char* const names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
        // Whole milliseconds, so that the locale's decimal mark stays out.
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        // 1234 ms prints as "+1.234s". The precision bounds the text, since a string_view need not
        // end in a null.
        std::fprintf(stderr, "[%s +%lld.%03llds] %.*s\n", names[static_cast<int>(level)], ms / 1000,
                     ms % 1000, static_cast<int>(line.size()), line.data());
    });
}

bool enabled() {
    std::lock_guard lock(g_mutex);
    return g_sink != nullptr;
}

void write(Level level, std::string_view line) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    if (sink) {
        (*sink)(level, line);
    }
}

}  // namespace lv::log
