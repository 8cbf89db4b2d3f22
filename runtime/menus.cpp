/*
 * Owns the application menu, the tray icons and the handlers for menu events, and carries out the
 * standard menu actions. An activated item arrives at on_menu_activated(), which sends a
 * predefined one to run_standard_action() and any other to the item's own handler and then to the
 * registered ones. Tray events take another path: they are posted to the event loop and reach the
 * handler given with their icon. install() connects the menu callback and clean_up() disconnects
 * it.
 */
#include "runtime/menus.h"

#include <algorithm>

#include "base/log.h"
#include "bridge/default_menu.h"
#include "platform/event_loop.h"
#include "platform/tray.h"

namespace lv::runtime {

using platform::PredefinedKind;

MenuService::~MenuService() {
    clean_up();
}

Result<void> MenuService::install(const MenuProducer& producer) {
    platform::set_application_name(m_runtime.context().package.name);
    // The callback holds `this`, so it must be taken away before the service is destroyed;
    // clean_up() does that.
    platform::set_menu_activation_handler(
        [this](const std::shared_ptr<platform::MenuItem>& item) { on_menu_activated(item); });
    // An error from the producer or the default menu returns here, before any menu is set; the
    // name and the activation handler set above stay in place.
    LV_TRY_ASSIGN(auto menu, producer
                                 ? producer(m_runtime)
                                 : bridge::default_app_menu(m_runtime.context().package.name,
                                                            m_runtime.context().package.version));
    // The Window and Help submenus have no role of their own in a GTK menu
    // bar; they are shown like the others.
    LV_TRY(set_app_menu(std::move(menu)));
    return {};
}

// The destructor calls this too, so it has to bear a second run, which finds the lists already
// empty.
void MenuService::clean_up() {
    // Comes first, so that no activation is sent to the handlers while they are being dropped.
    platform::set_menu_activation_handler(nullptr);
    // The member list is emptied before the icons are released, so a tray() call made during their
    // destruction finds nothing instead of a list in the middle of being cleared. An icon that
    // someone else still holds outlives this.
    auto trays = std::move(m_trays);
    m_trays.clear();
    trays.clear();
    m_menu_handlers.clear();
}

Result<std::shared_ptr<platform::Menu>> MenuService::set_app_menu(
    std::shared_ptr<platform::Menu> menu) {
    // Null passes this check and is handed on to the windows as it is.
    if (menu && menu->kind() != platform::MenuItemKind::Menu) {
        return fail(ErrorCode::UnexpectedMenuItemKind);
    }
    // The former menu goes back to the caller, who can put it back later; it is null on the first
    // call.
    auto previous = std::exchange(m_app_menu, std::move(menu));
    m_windows.set_menu_bars(m_app_menu);
    return previous;
}

void MenuService::on_menu_event(MenuEventHandler handler) {
    m_menu_handlers.push_back(std::move(handler));
}

Result<std::shared_ptr<platform::TrayIcon>> MenuService::add_tray(platform::TrayOptions options,
                                                                  TrayEventHandler on_event) {
    // Only a given id has to be unique; options with an empty id skip the check.
    if (!options.id.empty() && tray(options.id)) {
        return fail("a tray icon with id `" + options.id + "` already exists");
    }
    // The icon does not exist yet when its event callback is made.
    auto self = std::make_shared<std::weak_ptr<platform::TrayIcon>>();
    // The callback reaches the icon through a weak pointer that is filled in after creation. A
    // shared one would let the icon keep itself alive through its own callback.
    auto created = platform::TrayIcon::create(
        std::move(options), [this, self, on_event](const platform::TrayEvent& event) {
            // Posted instead of run in place, so that a handler which removes the icon does not
            // destroy it in the middle of its own callback. The event is copied because the
            // original need not last that long.
            platform::EventLoop::post([this, self, on_event, event] {
                // The icon may have gone between the event and this task, and then the event is
                // dropped. Once locked, it stays alive until on_event returns.
                auto icon = self->lock();
                if (!icon)
                    return;
                if (log::enabled()) {
                    log::debug("tray `" + event.id + "`: " + std::string(to_string(event.kind)) +
                               " " + std::string(to_string(event.button)) + " " +
                               std::string(to_string(event.button_state)));
                }
                if (on_event)
                    on_event(m_runtime, *icon, event);
            });
        });
    if (!created)
        return std::unexpected(created.error());
    *self = *created;
    // This entry keeps the icon alive when the caller ignores the returned pointer.
    m_trays.push_back(*created);
    return *created;
}

std::shared_ptr<platform::TrayIcon> MenuService::tray(std::string_view id) const {
    for (const auto& t : m_trays) {
        if (t->id() == id)
            return t;
    }
    return nullptr;
}

std::shared_ptr<platform::TrayIcon> MenuService::remove_tray(std::string_view id) {
    auto it =
        std::find_if(m_trays.begin(), m_trays.end(), [&](const auto& t) { return t->id() == id; });
    if (it == m_trays.end())
        return nullptr;
    // Moved out before the erase, so that ownership passes to the caller: the icon lasts as long
    // as the returned pointer or another holder keeps it.
    auto icon = std::move(*it);
    m_trays.erase(it);
    return icon;
}

void MenuService::on_menu_activated(const std::shared_ptr<platform::MenuItem>& item) {
    // Predefined items stop here: neither their own handler nor the registered ones hear of them.
    if (item->kind() == platform::MenuItemKind::Predefined) {
        run_standard_action(*item);
        return;
    }
    const std::string id = item->id();
    log::debug("menu event `" + id + "`");
    if (const auto& handler = item->handler())
        handler(id);
    // A handler may add another; it sees the next event.
    const auto handlers = m_menu_handlers;
    // Walks the copy, because a handler that calls on_menu_event() may make the member vector move
    // its storage, which would invalidate this loop.
    for (const auto& handler : handlers)
        handler(m_runtime, id);
}

void MenuService::run_standard_action(const platform::MenuItem& item) {
    // Read without a check, so the item must be a predefined one, as on_menu_activated() ensures.
    const auto kind = *item.predefined_kind();
    auto* key = m_windows.key_window();
    if (log::enabled()) {
        log::debug(
            "standard action `" + platform::menu_display_text(item.text()) + "`" +
            (key ? " on window `" + key->label() + "`" : std::string(" without a key window")));
    }
    // Does nothing without a key window. The result is dropped, as a menu choice has no caller to
    // report to.
    auto edit = [&](const char* command) {
        if (key)
            (void)key->webview().execute_editing_command(command);
    };
    switch (kind) {
        case PredefinedKind::About:
            // Information set on the item wins; otherwise the package's name and version are
            // shown.
            platform::show_about_panel(item.about().value_or(platform::AboutInfo{
                m_runtime.context().package.name, m_runtime.context().package.version}));
            break;
        case PredefinedKind::Hide: {
            // Nothing would bring hidden windows back without a tray icon
            // that a tray host shows: minimised they stay in the task bar.
            const auto away = platform::any_tray_icon_shown() ? bridge::WindowRequest::Hide
                                                              : bridge::WindowRequest::Minimize;
            for (const auto& label : m_windows.labels())
                m_windows.request(label, away);
            break;
        }
        case PredefinedKind::ShowAll:
        case PredefinedKind::BringAllToFront:
            // Both kinds ask for every window to be shown, including those that Hide has hidden or
            // minimised.
            for (const auto& label : m_windows.labels())
                m_windows.request(label, bridge::WindowRequest::Show);
            break;
        case PredefinedKind::Quit:
            // Goes through quit() and not exit(), so that the pages can be asked first.
            m_runtime.lifecycle().quit();
            break;
        case PredefinedKind::CloseWindow:
            if (key)
                (void)key->close();
            break;
        case PredefinedKind::Minimize:
            if (key)
                (void)key->minimize();
            break;
        case PredefinedKind::Maximize:
            // Works as a toggle: choosing it on a maximised window restores the window. Fullscreen
            // below does the same with its own state.
            if (key)
                (void)(key->is_maximized() ? key->unmaximize() : key->maximize());
            break;
        case PredefinedKind::Fullscreen:
            if (key)
                (void)key->set_fullscreen(!key->is_fullscreen());
            break;
        case PredefinedKind::Undo:
            edit("Undo");
            break;
        case PredefinedKind::Redo:
            edit("Redo");
            break;
        case PredefinedKind::Cut:
            edit("Cut");
            break;
        case PredefinedKind::Copy:
            edit("Copy");
            break;
        case PredefinedKind::Paste:
            edit("Paste");
            break;
        case PredefinedKind::SelectAll:
            edit("SelectAll");
            break;
        // Nothing to do here: no other applications are hidden by us, and
        // Linux has no services menu.
        case PredefinedKind::HideOthers:
        case PredefinedKind::Services:
        case PredefinedKind::Separator:
            break;
    }
}

}  // namespace lv::runtime
