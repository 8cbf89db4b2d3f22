/*
 * Supplies Runtime's platform name and its fatal report for unmanaged state.
 */
#include "bridge/runtime.h"

#include <cxxabi.h>

#include <cstdlib>

#include "base/fatal.h"

namespace lv::bridge {
namespace {

std::string demangle(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    // The demangled name is malloc'ed and owned here; `out` already holds a copy, and freeing null
    // does nothing.
    std::free(name);
    return out;
}

}  // namespace

const char* Runtime::os_name() {
#if defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

void Runtime::missing_state(const std::type_info& type) {
    fatal("state() called before manage() for " + demangle(type));
}

}  // namespace lv::bridge
