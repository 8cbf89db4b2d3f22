/*
 * Turns page scripts embedded in the binary into the texts a webview runs. Plain sources are
 * viewed straight from their byte arrays, while sources with template holes pass through
 * render_script(), which writes values in as JSON literals. The BridgeScripts constructor fills
 * the transport script once, and for_webview() joins that stored text with per-window values,
 * extension scripts and webview scripts in a fixed order.
 */
#include "bridge/scripts.h"

#include "bridge/body.h"
#include "bridge/delivery_script.h"

namespace lv::bridge {

namespace js {
// LV_EMBEDDED_SCRIPT(core) declares core_js and core_js_size, which must exist at link time, and
// an accessor core(). The length comes from the size symbol, so the bytes need no terminating
// zero, and the returned view copies nothing.
#define LV_EMBEDDED_SCRIPT(name)                                           \
    extern const std::size_t name##_js_size;                               \
    extern const unsigned char name##_js[];                                \
    inline std::string_view name() {                                       \
        return {reinterpret_cast<const char*>(name##_js), name##_js_size}; \
    }
LV_EMBEDDED_SCRIPT(globals)
LV_EMBEDDED_SCRIPT(transport)
LV_EMBEDDED_SCRIPT(metadata)
LV_EMBEDDED_SCRIPT(pattern)
LV_EMBEDDED_SCRIPT(ipc)
LV_EMBEDDED_SCRIPT(core)
LV_EMBEDDED_SCRIPT(event_dispatch)
LV_EMBEDDED_SCRIPT(listen)
LV_EMBEDDED_SCRIPT(path)
LV_EMBEDDED_SCRIPT(event)
LV_EMBEDDED_SCRIPT(drag)
LV_EMBEDDED_SCRIPT(print)
LV_EMBEDDED_SCRIPT(zoom)
#undef LV_EMBEDDED_SCRIPT
}  // namespace js

std::string render_script(std::string_view source,
                          std::initializer_list<std::pair<std::string_view, Json>> values) {
    std::string out(source);
    for (const auto& [name, value] : values) {
        const std::string hole = "__TEMPLATE_" + std::string(name) + "__";
        const std::string literal = json_parse_literal(Body::dump(value));
        // The search resumes behind the inserted literal, so a value that contains this same hole
        // is not expanded again and the loop ends. A hole at offset 10 replaced by a 20-character
        // literal continues at offset 30.
        for (auto at = out.find(hole); at != std::string::npos;
             at = out.find(hole, at + literal.size())) {
            out.replace(at, hole.size(), literal);
        }
    }
    return out;
}

BridgeScripts::BridgeScripts(const Settings& settings)
    : m_os_name(settings.os_name), m_freeze_prototype(settings.freeze_prototype) {
    // These values stay the same for the whole run, unlike the labels, which for_webview() fills
    // in for each window.
    m_transport = render_script(js::transport(),
                                {{"os_name", settings.os_name},
                                 {"fetch_channel_data_command", "plugin:__SHELL_CHANNEL__|fetch"},
                                 {"invoke_key", settings.invoke_key}});
}

std::vector<std::string> BridgeScripts::for_webview(
    std::string_view window_label, std::string_view webview_label,
    const std::vector<std::string>& extension_scripts,
    const std::vector<std::string>& webview_scripts, bool zoom_hotkeys) const {
    std::vector<std::string> scripts;
    scripts.emplace_back(js::globals());
    scripts.push_back(m_transport);
    scripts.push_back(
        render_script(js::metadata(), {{"window_label", std::string(window_label)},
                                       {"webview_label", std::string(webview_label)}}));
    std::string bundle;
    // The freeze is the first statement of the bundle, so it takes effect before the four sources
    // behind it run, but after the globals, transport and metadata scripts.
    if (m_freeze_prototype)
        bundle += "Object.freeze(Object.prototype)\n";
    bundle += js::pattern();
    bundle += js::ipc();
    bundle += js::core();
    bundle += js::event_dispatch();
    scripts.push_back(std::move(bundle));
    for (const auto& script : extension_scripts) {
        // The function scope keeps an extension's own declarations out of the global scope;
        // webview scripts below are added as they are.
        scripts.push_back("(function () { " + script + " })();");
    }
    for (const auto& script : webview_scripts)
        scripts.push_back(script);
    if (zoom_hotkeys)
        scripts.push_back(render_script(js::zoom(), {{"os_name", m_os_name}}));
    return scripts;
}

std::string_view embedded_script(std::string_view name) {
    // The table holds accessors rather than texts, so only the matching source is turned into a
    // view.
    static const std::pair<std::string_view, std::string_view (*)()> table[] = {
        {"globals", js::globals},
        {"transport", js::transport},
        {"metadata", js::metadata},
        {"pattern", js::pattern},
        {"ipc", js::ipc},
        {"core", js::core},
        {"event_dispatch", js::event_dispatch},
        {"listen", js::listen},
        {"path", js::path},
        {"event", js::event},
        {"drag", js::drag},
        {"print", js::print},
        {"zoom", js::zoom},
    };
    for (const auto& [n, source] : table) {
        if (n == name)
            return source();
    }
    return {};
}

std::string path_extension_script() {
    return std::string(js::path());
}
std::string event_extension_script() {
    return std::string(js::event());
}
std::string window_extension_script(std::string_view os_name) {
    return render_script(js::drag(), {{"os_name", std::string(os_name)}});
}
std::string webview_extension_script() {
    return std::string(js::print());
}

std::string listen_script(std::string_view event, uint32_t event_id, const Json& target,
                          uint32_t handler_id) {
    return render_script(js::listen(), {{"event", std::string(event)},
                                        {"event_id", event_id},
                                        {"target", target},
                                        {"handler_id", handler_id}});
}

}  // namespace lv::bridge
