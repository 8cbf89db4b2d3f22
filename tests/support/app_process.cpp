/*
 * Starts the application as a child process, configured through environment variables, and works
 * out where its single-instance socket lies. start_app records the identifier and runtime
 * directory the child is given, and socket_path later builds the path from those two.
 */
#include "tests/support/app_process.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "launch/handoff.h"
#include "tests/support/data_home.h"
#include "tests/support/paths.h"
#include "tests/support/tray_host.h"

namespace lv::test {

std::string unique_identifier() {
    // The process id separates test programs running side by side, and the counter separates calls
    // within one of them.
    static std::atomic<int> counter{0};
    return "com.lumevarde.test" + std::to_string(getpid()) + "n" + std::to_string(counter++);
}

std::string testapp_path() {
    return binary_dir() + "/tests/lumevarde-testapp";
}
std::string shipped_app_path() {
    return binary_dir() + "/app/lumevarde";
}

std::string AppProcess::runtime_dir_of_this_process() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return dir ? dir : "";
}

std::string AppProcess::socket_path() const {
    // Starts from the places of this process and swaps in the child's runtime directory, which a
    // test may have set to something else.
    auto places = launch::InstancePlaces::current();
    places.runtime_dir = runtime_dir;
    auto path = launch::socket_path(identifier, places);
    if (!path)
        throw std::runtime_error("no single-instance socket path: " + path.error().message);
    return *path;
}

AppProcess start_app(AppOptions options) {
    (void)test_data_home();  // website data of test runs stays out of the home
    AppProcess app;
    app.identifier = options.identifier.empty() ? unique_identifier() : options.identifier;
    ChildProcess::Options child;
    // The program goes first: it becomes argv[0], which is also what gets spawned.
    child.args.push_back(options.program.empty() ? testapp_path() : options.program);
    for (auto& a : options.args)
        child.args.push_back(a);
    child.env = std::move(options.env);
    child.cwd = std::move(options.cwd);
    // Must be read before child is moved into the process below. Without an override the default
    // stays, the directory of this process.
    if (const auto runtime = child.env.find("XDG_RUNTIME_DIR"); runtime != child.env.end())
        app.runtime_dir = runtime->second;
    // Set after the caller's environment was taken over, so these values win over entries of the
    // same name in options.env.
    child.env["LUMEVARDE_LOG"] = "debug";
    child.env["LV_TEST_IDENTIFIER"] = app.identifier;
    if (!options.origin.empty())
        child.env["LV_TEST_ORIGIN"] = options.origin;
    if (!options.main_url.empty())
        child.env["LV_TEST_MAIN_URL"] = options.main_url;
    if (!options.assets_dir.empty())
        child.env["LV_TEST_ASSETS"] = options.assets_dir;
    if (options.tray_host) {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // Created before the application starts, so the host is there when the tray icon is
        // registered.
        app.tray_host = std::make_shared<TestTrayWatcher>(bus ? bus : "");
    }
    app.process = std::make_unique<ChildProcess>(std::move(child));
    // Throwing here destroys app, and the ChildProcess destructor then ends the application.
    if (options.tray_host && !app.process->wait_for_stderr("tray `1`: shown by a tray host\n")) {
        throw std::runtime_error("the tray host did not show the icon: " +
                                 app.process->stderr_text());
    }
    return app;
}

}  // namespace lv::test
