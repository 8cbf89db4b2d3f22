#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lv::test {

using namespace std::chrono_literals;

// A StatusNotifierWatcher written for the tests: it owns the watcher name on
// a session bus and records the items that register, as a desktop's tray
// does. It serves the bus on a thread of its own, so a test may wait while
// the application calls it. Destroying it closes its connection, which
// releases the name as a watcher that ends would.
class TestTrayWatcher {
  public:
    // Throws when the name cannot be had. `host`: whether it says that a
    // host shows the items (a watcher may run without one).
    explicit TestTrayWatcher(const std::string& bus_address, bool host = true);
    ~TestTrayWatcher();
    TestTrayWatcher(const TestTrayWatcher&) = delete;
    TestTrayWatcher& operator=(const TestTrayWatcher&) = delete;

    // A host comes or goes, announced as KDE's watcher does.
    void set_host(bool host);

    // The services registered so far, in order.
    std::vector<std::string> items();
    // Waits for the `count`-th registration and returns its service.
    std::optional<std::string> wait_for_item(size_t count = 1,
                                             std::chrono::milliseconds deadline = 30s);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// What a tray host reads of and does to one StatusNotifierItem, by plain
// synchronous bus calls.
class TrayHostClient {
  public:
    TrayHostClient(const std::string& bus_address, std::string service);
    ~TrayHostClient();
    TrayHostClient(const TrayHostClient&) = delete;
    TrayHostClient& operator=(const TrayHostClient&) = delete;

    // The process that owns the item's bus name.
    std::optional<uint32_t> owner_pid();

    std::optional<std::string> string_property(const std::string& name);
    std::optional<bool> bool_property(const std::string& name);

    struct Pixmap {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> argb;
    };
    std::optional<std::vector<Pixmap>> icon_pixmaps();

    struct ToolTip {
        std::string icon_name;
        size_t pixmaps = 0;
        std::string title;
        std::string description;
    };
    std::optional<ToolTip> tooltip();

    // Activate, SecondaryActivate, ContextMenu; false when the call failed.
    bool call(const std::string& method, int x, int y);
    // What a host sends just before Activate: the token of the user's click.
    bool provide_activation_token(const std::string& token);

    struct MenuEntry {
        int id = 0;
        std::string type;  // "standard" unless told otherwise
        std::string label;
        bool enabled = true;
        std::string toggle_type;  // "checkmark" for check items
        int toggle_state = -1;
        std::vector<uint8_t> icon_data;  // PNG
        std::vector<MenuEntry> children;
    };
    // The whole exported menu, read from the item's Menu object.
    std::optional<MenuEntry> menu_layout();
    // Sends the dbusmenu event "clicked" for `id`.
    bool click_menu_item(int id);

    // The error of the last call that failed.
    const std::string& last_error() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace lv::test
