/*
 * Collects the application's hooks and extensions, then assembles a Shell from them in one build
 * call. That call creates the shell first, sets up the event loop and the web services, registers
 * the two URL schemes, installs the menu and initializes the extensions last, so that they find
 * the rest in place. The application's extensions come before the core ones, both in the order of
 * initialization and in the lookup by name. The local scheme is answered from the asset table,
 * while requests on the other go to the bridge with the shell as their runtime.
 */
#include "runtime/shell_builder.h"

#include <algorithm>

#include "base/random.h"
#include "base/url.h"
#include "base/z85.h"
#include "bridge/commands/core.h"
#include "bridge/dispatch.h"
#include "bridge/ipc_request.h"
#include "config/assets.h"
#include "config/identifier.h"
#include "platform/event_loop.h"
#include "platform/notifications.h"
#include "platform/scheme.h"
#include "platform/web_data.h"
#include "platform/web_services.h"
#include "runtime/download_notices.h"

namespace lv::runtime {
namespace {

// The path of a request URL such as "shell://localhost/a/b?x#y": "/a/b".
std::string_view url_path(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return "/";
    const auto path_start = url.find('/', scheme_end + 3);
    if (path_start == std::string_view::npos)
        return "/";
    auto path = url.substr(path_start);
    // Without '?' or '#' the search gives npos, and substr then keeps the whole path.
    path = path.substr(0, path.find_first_of("?#"));
    return path;
}

// The shell's own local origin: every path answers from the asset table.
void register_local_origin(const std::shared_ptr<const config::Context>& context) {
    // The handler holds its own shared reference to the context, so the asset table lives as long
    // as the handler does.
    platform::register_scheme("shell", {.cors_enabled = false, .secure = true},
                              [context](const platform::SchemeRequest& request,
                                        std::unique_ptr<platform::SchemeResponder> r) {
                                  auto asset =
                                      config::serve_asset(context->assets, url_path(request.url));
                                  if (!asset) {
                                      r->respond({.status = 404,
                                                  .headers = {{"Content-Type", "text/plain"}},
                                                  .body = asset.error().message});
                                      return;
                                  }
                                  r->respond({.status = 200,
                                              .headers = {{"Content-Type", asset->mime_type}},
                                              .body = std::move(asset->bytes)});
                              });
}

// The application's own web origin: that of its first window on the web
// (empty when it has none).
std::string trusted_origin(const config::Config& config) {
    // Windows with local pages, unparsable URLs or other schemes are passed over; the first http
    // or https one decides, whatever follows it.
    for (const auto& window : config.app.windows) {
        if (window.url.kind != config::WindowUrl::Kind::External)
            continue;
        // Only a web origin can be trusted by name; any other has none.
        if (auto url = Url::parse(window.url.value);
            url && (url->scheme() == "https" || url->scheme() == "http"))
            return url->origin();
    }
    return {};
}

}  // namespace

ShellBuilder& ShellBuilder::extension(std::unique_ptr<bridge::Extension> extension) {
    const auto name = extension->name();
    // A later extension replaces an earlier one of the same name and goes to the end, which also
    // moves it in the order of initialization.
    std::erase_if(m_extensions, [&](const auto& e) { return e->name() == name; });
    m_extensions.push_back(std::move(extension));
    return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

ShellBuilder& ShellBuilder::on_window_event(WindowEventHook hook) {
    m_window_hooks.push_back(std::move(hook));
    return *this;
}

ShellBuilder& ShellBuilder::on_load_failed(LoadErrorPage page) {
    m_load_error_page = std::move(page);
    return *this;
}

ShellBuilder& ShellBuilder::on_web_process_ended(WebProcessEndPage page) {
    m_web_process_end_page = std::move(page);
    return *this;
}

ShellBuilder& ShellBuilder::menu(MenuProducer producer) {
    m_menu = std::move(producer);
    return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(config::Context context) {
    // One invoke key per run, made before any window exists.
    uint8_t key[16];
    // The key must be filled before the constructor call, which encodes it. Z85 turns each 4 bytes
    // into 5 characters, so 16 bytes become 20.
    random_bytes(key);
    // Plain new, because the constructor is private and open to this class as a friend, which
    // std::make_unique is not. The hooks and extensions are moved out of the builder, so a second
    // build would not have them.
    std::unique_ptr<Shell> shell(
        new Shell(std::make_shared<const config::Context>(std::move(context)), *z85_encode(key),
                  WindowEventRelay::Hooks{
                      .window_events = std::move(m_window_hooks),
                      .load_error_page = std::move(m_load_error_page),
                      .web_process_end_page = std::move(m_web_process_end_page),
                  }));
    shell->m_extensions = std::move(m_extensions);
    shell->m_setup = std::move(m_setup);

    LV_TRY(platform::EventLoop::init());
    // Website data lives with the application's other data, named by its
    // identifier; nothing is created before the first window.
    const auto& config = shell->m_context->config;
    platform::WebServicesSetup services{
        .trusted_origin = trusted_origin(config),
        .downloads = download_notices(std::string(config::kDesktopEntry))};
    // Without an identifier neither the permissions file nor the data location is set here.
    if (const auto& id = config.identity.identifier; !id.empty()) {
        const auto location = platform::web_data_location(id);
        services.permissions_file = location.data_directory + "/permissions.json";
        platform::set_web_data_location(location);
    }
    platform::set_web_services(std::move(services));
    const std::string desktop_entry(config::kDesktopEntry);
    platform::set_notification_identity(config.identity.product_name.value_or(""),
                                        desktop_entry.substr(0, desktop_entry.rfind('.')),
                                        desktop_entry.substr(0, desktop_entry.rfind('.')));

    // The handler keeps the address of the Shell itself, which stays the same when the unique_ptr
    // is moved to the caller.
    Shell* raw = shell.get();
    platform::register_scheme(
        "ipc", {.cors_enabled = true, .secure = true, .max_body_bytes = bridge::kMaxRawBodyBytes},
        [raw](platform::SchemeRequest request,
              std::unique_ptr<platform::SchemeResponder> responder) {
            bridge::handle_scheme_request(*raw, std::move(request), std::move(responder));
        });
    register_local_origin(shell->m_context);

    // The application menu, before the core extensions.
    LV_TRY(shell->m_menus.install(m_menu));

    for (auto& core : bridge::core_extensions(Shell::os_name())) {
        shell->m_extensions.push_back(std::move(core));
    }
    // Runs once the list is complete. emplace keeps an existing entry, so an application extension
    // hides a core one of the same name from lookup, though both are still initialized below.
    for (const auto& extension : shell->m_extensions)
        shell->m_extension_index.emplace(extension->name(), extension.get());

    const auto& plugins = shell->m_context->config.plugins;
    // The index is already filled, so an extension can look up another while initializing, even
    // one whose own turn has not come. On a failure at position 2, extensions 0 and 1 get on_exit
    // and the failing one does not.
    for (size_t i = 0; i < shell->m_extensions.size(); ++i) {
        auto& extension = shell->m_extensions[i];
        const auto name = extension->name();
        // An extension without an entry in the configuration gets a default-constructed value.
        const bridge::Json settings = plugins.contains(name) ? plugins.at(name) : bridge::Json();
        if (auto ok = extension->initialize(*shell, settings); !ok) {
            // Start-up ends here: the extensions set up so far stop their
            // work (and the worker pool can then be joined).
            for (size_t j = 0; j < i; ++j)
                shell->m_extensions[j]->on_exit(*shell);
            return std::unexpected(ok.error());
        }
    }
    return shell;
}

}  // namespace lv::runtime
