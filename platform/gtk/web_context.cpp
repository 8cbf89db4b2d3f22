#include "platform/gtk/web_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/unique_fd.h"
#include "platform/event_loop.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_services.h"
#include "platform/web_data.h"

namespace lv::platform {
namespace {

struct ContextState {
    std::optional<WebDataLocation> location;
    gtk::GObjectPtr<WebKitWebContext> context;
    std::vector<std::function<void(WebKitWebContext*)>> waiting;
};

ContextState& state() {
    static auto* s = new ContextState();  // main thread only; lives for the process
    return *s;
}

// Makes `path`, and its missing parents, readable by the user alone. An
// existing directory of ours that others may read is narrowed: the cookies
// in it are credentials.
bool make_private_directory(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
        return false;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if ((info.st_mode & 077) != 0 && info.st_uid == geteuid())
        return chmod(path.c_str(), 0700) == 0;
    return true;
}

gtk::GObjectPtr<WebKitWebContext> make_context(const WebDataLocation& where) {
    for (const auto* dir : {&where.data_directory, &where.cache_directory}) {
        if (!make_private_directory(*dir))
            log::warn("website data: cannot create " + *dir + ": " + errno_text());
    }
    auto manager = gtk::GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", where.data_directory.c_str(), "base-cache-directory",
        where.cache_directory.c_str(), nullptr));
    auto context = gtk::GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    // Cookies are kept on disk like a browser's (the engine keeps them in
    // memory unless told otherwise), and third-party cookies are refused.
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager.get());
    const std::string cookie_file = where.data_directory + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
    log::debug("website data in " + where.data_directory + ", caches in " + where.cache_directory);
    return context;
}

}  // namespace

void set_web_data_location(WebDataLocation location) {
    g_return_if_fail(EventLoop::is_main_thread());
    g_return_if_fail(!state().context);
    state().location = std::move(location);
}

WebKitWebContext* gtk::web_context() {
    auto& s = state();
    if (s.context)
        return s.context.get();
    s.context = s.location
                    ? make_context(*s.location)
                    : gtk::GObjectPtr<WebKitWebContext>::retain(webkit_web_context_get_default());
    apply_web_services(s.context.get());
    // Actions may ask for the context again; they find it made.
    auto waiting = std::move(s.waiting);
    s.waiting.clear();
    for (auto& action : waiting)
        action(s.context.get());
    return s.context.get();
}

void gtk::with_web_context(std::function<void(WebKitWebContext*)> action) {
    auto& s = state();
    if (s.context) {
        action(s.context.get());
        return;
    }
    s.waiting.push_back(std::move(action));
}

}  // namespace lv::platform
