#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace lv::bridge {

// Fills the "__TEMPLATE_<name>__" holes of a script with values written as
// JSON.parse('...') literals, so that any string is safe to substitute.
std::string render_script(std::string_view source,
                          std::initializer_list<std::pair<std::string_view, Json>> values);

// The scripts every page of a webview gets at document start, in order.
class BridgeScripts {
  public:
    struct Settings {
        std::string os_name;
        std::string invoke_key;
        bool freeze_prototype = false;
    };
    // Renders the transport script once, for the whole run.
    explicit BridgeScripts(const Settings& settings);

    // `extension_scripts` in extension registration order; each is wrapped in
    // its own function scope.
    std::vector<std::string> for_webview(std::string_view window_label,
                                         std::string_view webview_label,
                                         const std::vector<std::string>& extension_scripts,
                                         const std::vector<std::string>& webview_scripts,
                                         bool zoom_hotkeys) const;

    const std::string& os_name() const { return m_os_name; }

  private:
    std::string m_os_name;
    bool m_freeze_prototype = false;
    std::string m_transport;
};

// Scripts of the core extensions that pages get.
std::string path_extension_script();
std::string event_extension_script();
std::string window_extension_script(std::string_view os_name);
std::string webview_extension_script();

// The embedded source of a page script ("core", "transport", ...), for tests
// that assemble a page from single scripts; empty for an unknown name.
std::string_view embedded_script(std::string_view name);

// Records a page listener in the page's listener table.
std::string listen_script(std::string_view event, uint32_t event_id, const Json& target,
                          uint32_t handler_id);

}  // namespace lv::bridge
