// The process-wide side of menus: who hears of changes to items (the views
// that show them), who handles activations (the runtime), and the
// application's name that predefined items show.
#include "platform/menu_hub.h"

#include <mutex>

#include "base/text.h"
#include "platform/event_loop.h"

namespace lv::platform {
namespace {

struct Hub {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> entries;  // MenuChangeSubscription::Entry
    std::function<void(const std::shared_ptr<MenuItem>&)> activation;
    std::string app_name;
};

Hub& hub() {
    static Hub* h = new Hub();  // outlives every static that may still notify
    return *h;
}

}  // namespace

// ---------------------------------------------------------------------------
// Change announcements

struct MenuChangeSubscription::Entry {
    MenuChangeListener listener;
    bool active = true;
};

MenuChangeSubscription::MenuChangeSubscription(MenuChangeListener listener)
    : m_entry(std::make_shared<Entry>(Entry{std::move(listener)})) {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    h.entries.push_back(m_entry);
}

MenuChangeSubscription::~MenuChangeSubscription() {
    m_entry->active = false;
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    std::erase(h.entries, std::static_pointer_cast<void>(m_entry));
}

// Listeners may subscribe or end their subscription while being told, so
// they are called from a copy of the list.
void menu_hub::announce(const MenuItem& item, MenuChange change) {
    std::vector<std::shared_ptr<void>> entries;
    {
        auto& h = hub();
        std::lock_guard lock(h.mutex);
        entries = h.entries;
    }
    for (const auto& e : entries) {
        auto* entry = static_cast<MenuChangeSubscription::Entry*>(e.get());
        if (entry->active)
            entry->listener(item, change);
    }
}

void menu_hub::deliver_activation(std::shared_ptr<MenuItem> item) {
    EventLoop::post([item = std::move(item)] {
        std::function<void(const std::shared_ptr<MenuItem>&)> handler;
        {
            auto& h = hub();
            std::lock_guard lock(h.mutex);
            handler = h.activation;
        }
        if (handler)
            handler(item);
    });
}

void set_menu_activation_handler(std::function<void(const std::shared_ptr<MenuItem>&)> handler) {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    h.activation = std::move(handler);
}

void set_application_name(const std::string& name) {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    h.app_name = std::string(trim(name, " \t"));
}

const std::string& application_name() {
    return hub().app_name;
}

}  // namespace lv::platform
