/*
 * Ends the process with status 1 through _Exit, which runs no atexit handlers or static
 * destructors, hence the explicit flush.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace lv {

[[noreturn]] void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace lv
