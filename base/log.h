#pragma once

#include <functional>
#include <string_view>

namespace lv::log {

enum class Level { Debug, Info, Warn, Error };

// Diagnostic lines go to a sink that the application leaves empty, so they are
// shown nowhere by default. Tests and developers attach one to read them.
using Sink = std::function<void(Level, std::string_view)>;

void set_sink(Sink sink);

// Attaches a standard-error sink when LUMEVARDE_LOG names a level (debug,
// info, warn, error); otherwise leaves the sink as it is. For developers.
void init_from_environment();
bool enabled();
void write(Level level, std::string_view line);

inline void debug(std::string_view line) {
    write(Level::Debug, line);
}
inline void info(std::string_view line) {
    write(Level::Info, line);
}
inline void warn(std::string_view line) {
    write(Level::Warn, line);
}
inline void error(std::string_view line) {
    write(Level::Error, line);
}

}  // namespace lv::log
