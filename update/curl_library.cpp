/*
 * Resolves libcurl's functions at run time into a table of function pointers that the whole
 * process shares. The first call of curl_library() opens the library, looks up the symbols and
 * runs the global initialisation, in that order. The outcome, table or error, stays in a
 * function-local static and answers the later calls.
 */
#include "update/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace lv::update {
namespace {

// The library's run-time name on Linux; macOS calls it "libcurl.4.dylib".
constexpr const char* kLibraryName = "libcurl.so.4";

template <typename Function>
bool bind(void* library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(::dlsym(library, name));
    return out != nullptr;
}

// The loader's reason for the last failure.
std::string loader_error() {
    const char* why = ::dlerror();
    return std::string("cannot load libcurl: ") + (why ? why : "unknown error");
}

Result<CurlLibrary> load() {
    // Never closed: transfers may run until the process ends.
    void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return fail(loader_error());
    CurlLibrary api{};
    // Stops at the first missing symbol, so that the loader's last failure is the one
    // loader_error() reports.
    const bool bound = bind(library, "curl_global_init", api.global_init) &&
                       bind(library, "curl_easy_init", api.easy_init) &&
                       bind(library, "curl_easy_setopt", api.easy_setopt) &&
                       bind(library, "curl_easy_getinfo", api.easy_getinfo) &&
                       bind(library, "curl_easy_perform", api.easy_perform) &&
                       bind(library, "curl_easy_cleanup", api.easy_cleanup) &&
                       bind(library, "curl_easy_strerror", api.easy_strerror) &&
                       bind(library, "curl_slist_append", api.slist_append) &&
                       bind(library, "curl_slist_free_all", api.slist_free_all);
    if (!bound)
        return fail(loader_error());
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return fail("cannot initialise libcurl");
    return api;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
    // Initialised once even when several threads arrive together: the others wait for load() to
    // return. A failure is kept as well, so a later call does not try again.
    static const Result<CurlLibrary> loaded = load();
    if (!loaded)
        return std::unexpected(loaded.error());
    return &*loaded;
}

}  // namespace lv::update
