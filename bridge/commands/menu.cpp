/*
 * Builds the "menu" extension, the commands with which a page makes menu items, changes them and
 * puts them on the app or a window. A page names an item by resource id and kind, and the lookup
 * checks both before a command touches the item. Each command is registered for the main thread.
 * Clicks travel the other way: an item made with a handler sends its id over a channel, and
 * containers with a handler are also listed in shell state, where one shared listener passes on
 * activations of the items inside them.
 */
#include <memory>
#include <vector>

#include "bridge/commands/core.h"
#include "bridge/commands/image_value.h"
#include "bridge/commands/menu_values.h"
#include "bridge/commands/window_target.h"
#include "bridge/commands/window_values.h"
#include "bridge/default_menu.h"

namespace lv::bridge {
namespace {

using platform::MenuItem;
using platform::MenuItemKind;

// The item that `rid` and `kind` name.
Result<std::shared_ptr<MenuItem>> target_item(Invocation& call) {
    // Both arguments are required, and menu_item refuses an id whose item is of another kind, so
    // handlers can trust that the item matches what the page asked for.
    LV_TRY_ASSIGN(auto rid, call.arg<uint32_t>("rid"));
    LV_TRY_ASSIGN(auto kind, call.arg<MenuItemKind>("kind"));
    return menu_item(call.resources(), rid, kind);
}

// A command on the item that `rid` and `kind` name, run where the request
// was dispatched (the main thread, where menus live).
CommandHandler on_item(std::function<Result<Body>(Invocation&, MenuItem&)> fn) {
    // The shared pointer stays in this frame while `fn` works on the plain reference, so the item
    // lives to the end of the command even if `fn` makes another owner let go of it.
    return [fn = std::move(fn)](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto item, target_item(call));
        return fn(call, *item);
    };
}

// Ends a command that has nothing to report: success answers JSON null, and a failure passes
// through menu_error once to get its page-facing text.
Result<Body> menu_done(Result<void> result) {
    if (!result)
        return std::unexpected(menu_error(result.error()));
    return Json();
}

// A command that hands its argument `key` to a setter of the item.
template <class T>
CommandHandler item_setter(const char* key, Result<void> (MenuItem::*set)(T)) {
    // `key` is kept as a bare pointer for the life of the handler, so pass a string literal. T is
    // deduced from the setter's parameter, which makes the argument reader follow the setter's
    // signature.
    return on_item([key, set](Invocation& call, MenuItem& item) -> Result<Body> {
        LV_TRY_ASSIGN(auto value, call.arg<T>(key));
        return menu_done((item.*set)(std::move(value)));
    });
}

// The items of `items`, each made from its payload or found by its pair.
Result<std::vector<std::shared_ptr<MenuItem>>> payload_items(Invocation& call) {
    // The whole list is read before add_items places anything, so one bad payload fails the
    // command with the container still unchanged.
    LV_TRY_ASSIGN(auto list, call.arg<std::vector<Json>>("items"));
    std::vector<std::shared_ptr<MenuItem>> out;
    for (const auto& payload : list) {
        // An item made from a record gets no resource id here. It receives one when a command such
        // as "items" or "get" first reports it to the page.
        LV_TRY_ASSIGN(auto item, menu_item_from_payload(call, "items", payload));
        out.push_back(std::move(item));
    }
    return out;
}

// Adds `items` to a container; `place` puts one item in.
CommandHandler add_items(
    std::function<Result<void>(MenuItem&, std::shared_ptr<MenuItem>, size_t index)> place,
    bool with_position) {
    // `place` receives the index each item should have, counted up from the start position. With
    // position 2 and three items it is called with 2, 3 and 4; without a position the indexes are
    // 0, 1 and 2.
    return on_item([place = std::move(place), with_position](Invocation& call,
                                                             MenuItem& container) -> Result<Body> {
        if (!container.is_container())
            return fail(ErrorCode::UnexpectedMenuItemKind);
        LV_TRY_ASSIGN(auto items, payload_items(call));
        size_t position = 0;
        if (with_position) {
            LV_TRY_ASSIGN(auto p, call.arg<uint64_t>("position"));
            position = static_cast<size_t>(p);
        }
        for (size_t i = 0; i < items.size(); ++i) {
            // Placing stops at the first refusal. Items placed before it stay in the container, so
            // an error answer doesn't mean that nothing was added.
            if (auto ok = place(container, (items)[i], position + i); !ok) {
                return std::unexpected(menu_error(ok.error()));
            }
        }
        return Json();
    });
}

// The menus and submenus that pages made with a handler. One receiver of the
// shell's menu events serves them all, and a menu leaves the list with its
// last owner, so that pages making menus do not grow the shell's receivers.
// Main thread only.
struct PageMenuHandlers {
    // Weak, so that being listed doesn't keep a menu alive; an entry expires when the menu's last
    // owner goes.
    std::vector<std::weak_ptr<MenuItem>> containers;

    void prune() {
        std::erase_if(containers, [](const auto& weak) { return weak.expired(); });
    }
};

// The first call creates the list and registers the shell's listener, and later calls find the
// state already managed and skip both. Registering outside this branch would add a listener per
// menu and deliver each activation several times.
std::shared_ptr<PageMenuHandlers> page_menu_handlers(Runtime& shell) {
    auto state = shell.try_state<PageMenuHandlers>();
    if (!state) {
        state = std::make_shared<PageMenuHandlers>();
        shell.manage(state);
        // The listener holds the list weakly, so it doesn't prolong the state's life and simply
        // returns once the state is gone.
        std::weak_ptr<PageMenuHandlers> weak = state;
        shell.menus().on_menu_event([weak](Runtime&, const std::string& id) {
            auto handlers = weak.lock();
            if (!handlers)
                return;
            handlers->prune();
            // A handler may make menus; it runs on a copy of the list.
            const auto containers = handlers->containers;
            for (const auto& entry : containers) {
                // Locked one at a time, because a handler called earlier in this loop may have
                // released a later menu. The lock also keeps the container alive while its own
                // handler runs.
                auto container = entry.lock();
                // The loop doesn't stop at the first match: when an id is found in two listed
                // containers, for example a menu and its submenu that both have handlers, both
                // handlers get it.
                if (container && container->handler() && container->find(id))
                    container->handler()(id);
            }
        });
    }
    return state;
}

// Activations of items inside `menu` go to its handler too.
void forward_activations(Runtime& shell, const std::shared_ptr<MenuItem>& menu) {
    auto handlers = page_menu_handlers(shell);
    // Pruning before each addition keeps the list to living menus even when no menu event ever
    // arrives to prune it.
    handlers->prune();
    handlers->containers.push_back(menu);
}

}  // namespace

size_t page_menu_handler_count(Runtime& shell) {
    // Looks the state up without creating it, so that counting doesn't register the menu listener
    // as a side effect.
    auto handlers = shell.try_state<PageMenuHandlers>();
    if (!handlers)
        return 0;
    handlers->prune();
    return handlers->containers.size();
}

std::unique_ptr<Extension> menu_extension() {
    CommandTable commands;
    commands.add("new", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto kind, call.arg<MenuItemKind>("kind"));
        LV_TRY_ASSIGN(auto options, call.optional_arg<Json>("options"));
        std::optional<Channel> handler;
        // Read first as optional JSON, so that a missing handler is no error. Only when a value is
        // there is the argument read again as a channel, and a failure of either read ends the
        // command.
        if (auto given = call.optional_arg<Json>("handler"); given && *given) {
            LV_TRY_ASSIGN(auto channel, call.channel_arg("handler"));
            handler = std::move(channel);
        } else if (!given) {
            return std::unexpected(given.error());
        }
        LV_TRY_ASSIGN(auto item, new_menu_item(call, "options", kind, options.value_or(Json())));
        if (handler) {
            // The closure owns a copy of the channel, since the local one ends with this command
            // while the handler stays with the item.
            item->set_handler(
                [channel = *handler](const std::string& id) { channel.send(Json(id)); });
            // Only containers enter the shared list; the handler of a single item is left to the
            // item itself.
            if (item->is_container())
                forward_activations(call.shell, item);
        }
        // The id is handed out last, so a failure in an earlier step leaves no entry in the page's
        // resource table.
        return menu_item_pair(call.resources(), item);
    });
    commands.add("create_default", Execution::Main, [](Invocation& call) -> Result<Body> {
        const auto& package = call.shell.context().package;
        auto menu = default_app_menu(package.name, package.version);
        if (!menu)
            return std::unexpected(menu_error(menu.error()));
        return menu_item_pair(call.resources(), *menu);
    });
    // The index from add_items is ignored: each item goes to the end, which already keeps the
    // payload order.
    commands.add("append", Execution::Main,
                 add_items([](MenuItem& m, std::shared_ptr<MenuItem> item,
                              size_t) { return m.append(std::move(item)); },
                           false));
    // Prepending one by one would reverse the list; insert keeps its order.
    commands.add("prepend", Execution::Main,
                 add_items([](MenuItem& m, std::shared_ptr<MenuItem> item,
                              size_t i) { return m.insert(std::move(item), i); },
                           false));
    // `position` is where the first item lands and the others follow it, so the order of the
    // payload is kept.
    commands.add("insert", Execution::Main,
                 add_items([](MenuItem& m, std::shared_ptr<MenuItem> item,
                              size_t i) { return m.insert(std::move(item), i); },
                           true));
    commands.add("remove", Execution::Main,
                 on_item([](Invocation& call, MenuItem& container) -> Result<Body> {
                     if (!container.is_container())
                         return fail(ErrorCode::UnexpectedMenuItemKind);
                     LV_TRY_ASSIGN(auto ref, call.arg<MenuItemRef>("item"));
                     // The item to remove is named by its own id and kind, separate from the `rid`
                     // and `kind` of the container. No resource id is closed here, so the page can
                     // still use the item afterwards.
                     LV_TRY_ASSIGN(auto item, menu_item(call.resources(), ref.rid, ref.kind));
                     return menu_done(container.remove(*item));
                 }));
    commands.add("remove_at", Execution::Main,
                 on_item([](Invocation& call, MenuItem& container) -> Result<Body> {
                     if (!container.is_container())
                         return fail(ErrorCode::UnexpectedMenuItemKind);
                     LV_TRY_ASSIGN(auto position, call.arg<uint64_t>("position"));
                     auto removed = container.remove_at(static_cast<size_t>(position));
                     if (!removed)
                         return std::unexpected(menu_error(removed.error()));
                     // Two outcomes are kept apart: a failed result is an error, while a
                     // successful result without an item answers null.
                     if (!*removed)
                         return Json();
                     // A removed item may never have had an id, if it came from a payload record.
                     // The triple gives it one, so the page can go on using it.
                     return menu_item_triple(call.resources(), *removed);
                 }));
    commands.add("items", Execution::Main,
                 on_item([](Invocation& call, MenuItem& container) -> Result<Body> {
                     if (!container.is_container())
                         return fail(ErrorCode::UnexpectedMenuItemKind);
                     // Listing can add to the resource table: children without an id get one here.
                     // Listing again reuses those ids, because menu_item_rid searches the table
                     // first.
                     Json list = Json::array();
                     for (const auto& item : container.items())
                         list.push_back(menu_item_triple(call.resources(), item));
                     return list;
                 }));
    commands.add("get", Execution::Main,
                 on_item([](Invocation& call, MenuItem& container) -> Result<Body> {
                     if (!container.is_container())
                         return fail(ErrorCode::UnexpectedMenuItemKind);
                     LV_TRY_ASSIGN(auto id, call.arg<std::string>("id"));
                     auto item = container.get(id);
                     if (!item)
                         return Json();
                     return menu_item_triple(call.resources(), item);
                 }));

    commands.add("popup", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto rid, call.arg<uint32_t>("rid"));
        LV_TRY_ASSIGN(auto kind, call.arg<MenuItemKind>("kind"));
        LV_TRY_ASSIGN(auto window, call.optional_arg<std::string>("window"));
        LV_TRY_ASSIGN(auto at, call.optional_arg<PositionValue>("at"));
        // A missing window name and an empty one both mean the window that sent the request.
        const std::string label = window && !window->empty() ? *window : call.window_label;
        // The lambda borrows this frame's locals by reference, so it must run before the handler
        // returns.
        return on_window(
            call.shell, label, ErrorCode::WindowNotFound, [&](platform::Window& w) -> Result<Body> {
                LV_TRY_ASSIGN(auto item, menu_item(call.resources(), rid, kind));
                std::optional<platform::PhysicalPosition> point;
                if (at) {
                    const double scale = w.scale_factor();
                    const auto logical = at->to_logical(scale);
                    // The position is turned into logical units and scaled back, and the cast then
                    // cuts the fraction: logical x 10.5 at scale 1.5 is 15.75, which becomes 15.
                    // Without `at` the point stays empty.
                    point = platform::PhysicalPosition{static_cast<int32_t>(logical.x * scale),
                                                       static_cast<int32_t>(logical.y * scale)};
                }
                return menu_done(w.popup_menu(item, point));
            });
    });
    commands.add("set_as_app_menu", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto rid, call.arg<uint32_t>("rid"));
        // The kind is fixed rather than read from the page, so the id of a submenu or a plain item
        // is refused here.
        LV_TRY_ASSIGN(auto menu, menu_item(call.resources(), rid, MenuItemKind::Menu));
        auto previous = call.shell.menus().set_app_menu(menu);
        if (!previous)
            return std::unexpected(menu_error(previous.error()));
        // The replaced menu is returned so that the page can put it back later; null says there
        // was none.
        if (!*previous)
            return Json();
        return menu_item_pair(call.resources(), *previous);
    });
    commands.add("set_as_window_menu", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto rid, call.arg<uint32_t>("rid"));
        LV_TRY_ASSIGN(auto window, call.optional_arg<std::string>("window"));
        const std::string label = window && !window->empty() ? *window : call.window_label;
        return on_window(
            call.shell, label, ErrorCode::WindowNotFound, [&](platform::Window& w) -> Result<Body> {
                LV_TRY_ASSIGN(auto menu, menu_item(call.resources(), rid, MenuItemKind::Menu));
                // Must be read before set_menu_bar, after which the window would report the new
                // menu. The copy also keeps the old menu alive until it has its resource id.
                auto previous = w.menu_bar();
                if (auto ok = w.set_menu_bar(menu); !ok)
                    return std::unexpected(menu_error(ok.error()));
                if (!previous)
                    return Json();
                return menu_item_pair(call.resources(), previous);
            });
    });
    // GTK has no menus that the system treats as the Window or Help menu.
    for (const char* name : {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"}) {
        commands.add(name, Execution::Main, [](Invocation& call) -> Result<Body> {
            LV_TRY_ASSIGN(auto rid, call.arg<uint32_t>("rid"));
            // The lookup is made only for its check: an id that isn't a submenu still fails, while
            // a valid one answers null with nothing changed.
            LV_TRY_ASSIGN(auto submenu, menu_item(call.resources(), rid, MenuItemKind::Submenu));
            return Json();
        });
    }

    commands.add("text", Execution::Main, on_item([](Invocation&, MenuItem& item) -> Result<Body> {
                     // A Menu is made from an id alone, without a text, so asking for one is a
                     // kind error.
                     if (item.kind() == MenuItemKind::Menu)
                         return fail(ErrorCode::UnexpectedMenuItemKind);
                     return Json(item.text());
                 }));
    // Setters made by item_setter have no kind check of their own; a refusal comes from the item's
    // setter and reaches the page through menu_done.
    commands.add("set_text", Execution::Main, item_setter("text", &MenuItem::set_text));
    commands.add(
        "is_enabled", Execution::Main, on_item([](Invocation&, MenuItem& item) -> Result<Body> {
            // These two kinds are made without the `enabled` option, so there is no page-set value
            // to report. Submenus do answer.
            if (item.kind() == MenuItemKind::Menu || item.kind() == MenuItemKind::Predefined) {
                return fail(ErrorCode::UnexpectedMenuItemKind);
            }
            return Json(item.enabled());
        }));
    commands.add("set_enabled", Execution::Main, item_setter("enabled", &MenuItem::set_enabled));
    commands.add("set_accelerator", Execution::Main,
                 on_item([](Invocation& call, MenuItem& item) -> Result<Body> {
                     LV_TRY_ASSIGN(auto text, call.optional_arg<std::string>("accelerator"));
                     std::optional<platform::Accelerator> accelerator;
                     // Without text the empty optional goes to the setter. Text that doesn't parse
                     // returns before the item is touched, so the item keeps the accelerator it
                     // had.
                     if (text) {
                         auto parsed = platform::Accelerator::parse(*text);
                         if (!parsed)
                             return std::unexpected(menu_error(parsed.error()));
                         accelerator = std::move(*parsed);
                     }
                     return menu_done(item.set_accelerator(std::move(accelerator)));
                 }));
    commands.add("is_checked", Execution::Main,
                 on_item([](Invocation&, MenuItem& item) -> Result<Body> {
                     if (item.kind() != MenuItemKind::Check)
                         return fail(ErrorCode::UnexpectedMenuItemKind);
                     return Json(item.checked());
                 }));
    commands.add("set_checked", Execution::Main, item_setter("checked", &MenuItem::set_checked));
    commands.add("set_icon", Execution::Main,
                 on_item([](Invocation& call, MenuItem& item) -> Result<Body> {
                     LV_TRY_ASSIGN(auto value, call.optional_arg<ImageValue>("icon"));
                     std::optional<platform::Image> icon;
                     if (value) {
                         LV_TRY_ASSIGN(auto image, resolve_image(*value, call.resources()));
                         // The resolved image is shared and const, so the setter is given a copy.
                         // Without an `icon` argument it gets an empty optional.
                         icon = *image;
                     }
                     return menu_done(item.set_icon(std::move(icon)));
                 }));
    return std::make_unique<CoreExtension>("menu", std::move(commands));
}

}  // namespace lv::bridge
