#include "tests/support/app_process.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "tests/support/data_home.h"
#include "tests/support/paths.h"
#include "tests/support/tray_host.h"

namespace lv::test {

std::string unique_identifier() {
    static std::atomic<int> counter{0};
    return "com.lumevarde.test" + std::to_string(getpid()) + "n" + std::to_string(counter++);
}

std::string testapp_path() {
    return binary_dir() + "/tests/lumevarde-testapp";
}
std::string shipped_app_path() {
    return binary_dir() + "/app/lumevarde";
}

std::string AppProcess::socket_path() const {
    std::string name = identifier;
    for (auto& c : name) {
        if (c == '.' || c == '-')
            c = '_';
    }
    return "/tmp/" + name + "_si.sock";
}

AppProcess start_app(AppOptions options) {
    (void)test_data_home();  // website data of test runs stays out of the home
    AppProcess app;
    app.identifier = options.identifier.empty() ? unique_identifier() : options.identifier;
    ChildProcess::Options child;
    child.args.push_back(options.program.empty() ? testapp_path() : options.program);
    for (auto& a : options.args)
        child.args.push_back(a);
    child.env = std::move(options.env);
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
        app.tray_host = std::make_shared<TestTrayWatcher>(bus ? bus : "");
    }
    app.process = std::make_unique<ChildProcess>(std::move(child));
    if (options.tray_host && !app.process->wait_for_stderr("tray `1`: shown by a tray host\n")) {
        throw std::runtime_error("the tray host did not show the icon: " +
                                 app.process->stderr_text());
    }
    return app;
}

}  // namespace lv::test
