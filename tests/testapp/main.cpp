// The application assembled with a test configuration. End-to-end tests start
// it as a real process; the shipped program reads no configuration, this one
// takes its differences from the environment:
//   LV_TEST_ORIGIN        web origin (default: the built-in one)
//   LV_TEST_IDENTIFIER    application identifier (names the single-instance socket)
//   LV_TEST_VERSION       application version
//   LV_TEST_MAIN_URL      URL the main window opens instead of the origin
//   LV_TEST_ASSETS        directory whose files are added to the local origin
//   LV_TEST_FAIL_CONTEXT  when set, building the context fails
//   LV_TEST_NO_ICON       when set, the context has no default window icon
//   LV_TEST_DEEP_LINK     JSON text that replaces the "deep-link" extension settings
//   LV_TEST_VERSION_FILE  file beside the executable whose text is the version
//                         (when LV_TEST_VERSION is not set); an installed
//                         update brings its own
//   LV_TEST_UPDATER_ENDPOINT  the updater's one endpoint (default: the one of
//                         the origin, with https for an http origin)
//   LV_TEST_UPDATER_PUBKEY    the updater's `pubkey` setting
//   LV_TEST_CA_FILE       CA certificate the updater trusts besides the system's
//   LV_TEST_GRANT         command keys, separated by commas, that local pages
//                         in window `main` may call besides the granted ones
//   LV_TEST_KILL_AT       an update step ("download", "verify", "extract",
//                         "flush", "swap", "clean-up"): the process kills
//                         itself with SIGKILL in the middle of that step
//   LV_TEST_DOWNLOAD_LIMIT  the largest update archive taken, in bytes
//   LV_TEST_STALL_MS      how long a download may go without a byte
//
// Its permission tables are derived from tests/testapp/capabilities.json: the
// shipped capability and a remote one for pages of a local test server.
#include <brotli/encode.h>
#include <signal.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/startup.h"
#include "config/config.h"
#include "config/context.h"

// Derived from tests/testapp/capabilities.json at build time.
lv::config::PermissionTables lv_testapp_permissions();

namespace {

std::string env(const char* name, std::string fallback = {}) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

std::string brotli(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// The version named by LV_TEST_VERSION_FILE beside the running executable.
std::string version_beside_executable() {
    const std::string name = env("LV_TEST_VERSION_FILE");
    if (name.empty())
        return {};
    std::error_code error;
    const auto exe = std::filesystem::canonical("/proc/self/exe", error);
    if (error)
        return {};
    std::ifstream in(exe.parent_path() / name);
    std::string version;
    std::getline(in, version);
    return version;
}

}  // namespace

// Called by the front end (front.cpp) once it has loaded this module.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void lumevarde_testapp_main() {
    using namespace lv;
    auto options = app::StartupOptions::shipped();
    options.updater.extra_ca_file = env("LV_TEST_CA_FILE");
    if (const auto step = update::step_from_name(env("LV_TEST_KILL_AT"))) {
        options.updater.on_step = [kill_at = *step](update::InstallStep now) {
            if (now == kill_at)
                ::raise(SIGKILL);
        };
    }
    if (const auto limit = env("LV_TEST_DOWNLOAD_LIMIT"); !limit.empty())
        options.updater.download_limits.max_bytes = std::stoull(limit);
    if (const auto stall = env("LV_TEST_STALL_MS"); !stall.empty())
        options.updater.download_limits.stall_timeout =
            std::chrono::milliseconds(std::stoll(stall));
    const std::string assets_dir = env("LV_TEST_ASSETS");
    const std::string origin = env("LV_TEST_ORIGIN", std::string(config::built_in_web_origin()));
    options.assets = [assets_dir, origin] {
        static std::deque<std::string> storage;  // the table borrows these bytes
        auto table = config::built_in_assets();
        // The loading page forwards to the test's origin instead of the built-in one.
        std::string page = *table.get("/index.html");
        const std::string built_in(config::built_in_web_origin());
        page.replace(page.find(built_in), built_in.size(), origin);
        const auto& compressed = storage.emplace_back(brotli(page));
        table.insert("/index.html",
                     {reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size()});
        if (assets_dir.empty())
            return table;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(assets_dir)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            const auto& stored = storage.emplace_back(brotli(bytes));
            const auto key = "/" + std::filesystem::relative(entry.path(), assets_dir).string();
            table.insert(key, {reinterpret_cast<const uint8_t*>(stored.data()), stored.size()});
        }
        return table;
    };
    options.build_context = [](config::AssetTable assets) -> Result<config::Context> {
        if (!env("LV_TEST_FAIL_CONTEXT").empty()) {
            return fail("the test configuration asked the context build to fail");
        }
        auto cfg =
            config::make_config(env("LV_TEST_ORIGIN", std::string(config::built_in_web_origin())));

        if (auto id = env("LV_TEST_IDENTIFIER"); !id.empty())
            cfg.identity.identifier = id;
        if (auto version = env("LV_TEST_VERSION", version_beside_executable()); !version.empty()) {
            cfg.identity.version = version;
        }
        // Test origins are plain http; the updater takes https endpoints
        // only, so the endpoint derived from such an origin says https.
        auto& endpoints = cfg.plugins["updater"]["endpoints"];
        if (auto endpoint = env("LV_TEST_UPDATER_ENDPOINT"); !endpoint.empty()) {
            endpoints = Json::array({endpoint});
        } else if (auto& first = endpoints.at(0); first.get<std::string>().starts_with("http:")) {
            first = "https:" + first.get<std::string>().substr(5);
        }
        if (auto pubkey = env("LV_TEST_UPDATER_PUBKEY"); !pubkey.empty()) {
            cfg.plugins["updater"]["pubkey"] = pubkey;
        }
        if (auto url = env("LV_TEST_MAIN_URL"); !url.empty()) {
            cfg.app.windows.front().url = {config::WindowUrl::Kind::External, url};
        }
        if (auto settings = env("LV_TEST_DEEP_LINK"); !settings.empty()) {
            cfg.plugins["deep-link"] = Json::parse(settings);
        }
        auto context = config::build_context(std::move(assets), std::move(cfg));
        if (context && !env("LV_TEST_NO_ICON").empty())
            context->default_window_icon.reset();
        if (context) {
            context->permissions = lv_testapp_permissions();
            const config::Grant main_window{
                {config::GrantContext::Kind::Local, {}}, {"main"}, {}, std::nullopt};
            std::string keys = env("LV_TEST_GRANT");
            for (size_t start = 0; start < keys.size();) {
                size_t end = keys.find(',', start);
                if (end == std::string::npos)
                    end = keys.size();
                if (end > start)
                    context->permissions.allowed[keys.substr(start, end - start)] = {main_window};
                start = end + 1;
            }
        }
        return context;
    };
    app::run(std::move(options));
}
