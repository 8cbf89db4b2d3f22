/*
 * Lets pages create, find, change and remove tray icons through commands on the main thread.
 * Creation reads the options, adds the icon to the shell's menus, records its id in a set kept for
 * the shell, and then gives the page a resource id. The setters go from that resource id to the
 * entry and on to the live icon, and fail once the icon is gone. Removal by id and the end of an
 * entry both erase the id from the set before they take the icon out.
 */
#include <set>

#include "bridge/commands/command_state.h"
#include "bridge/commands/core.h"
#include "bridge/commands/image_value.h"
#include "bridge/commands/menu_values.h"
#include "bridge/commands/window_values.h"
#include "bridge/runtime.h"
#include "platform/event_loop.h"

namespace lv::bridge {
namespace {

using platform::TrayIcon;

// The ids of the tray icons that pages made. Only these are reachable by id:
// the application's own tray icon is not the pages' to take or remove.
// Main thread only.
struct PageTrays {
    // An id enters after the icon was added and leaves when the icon is removed by id or by an
    // entry's cleanup. The result of the erase decides whether the icon may be removed.
    std::set<std::string, std::less<>> ids;
};

// The commands and the entries' cleanup both reach the set through here, so they must pass the
// same shell to agree on which ids belong to pages.
std::shared_ptr<PageTrays> page_trays(Runtime& shell) {
    return command_state<PageTrays>(shell);
}

// A tray icon kept for a page. The shell holds the icon; the page's entry
// only refers to it, so an icon removed by id is gone for every page. The
// icon leaves the tray when the page lets its entry go (the resource is
// closed, or its webview is destroyed).
class TrayResource final : public Resource {
  public:
    // The icon must not be null. Its id is copied now because the destructor needs it at a time
    // when the icon may no longer exist.
    TrayResource(Runtime& shell, const std::shared_ptr<TrayIcon>& icon)
        : m_shell(shell), m_icon(icon), m_id(icon->id()) {}
    // The task holds copies of the id and the weak pointer because it may run after this object is
    // gone. It reaches the shell through a plain pointer, so the shell has to outlive a posted
    // task.
    ~TrayResource() override {
        // Only the icon this entry was made for: once that one was removed by
        // id, a newer icon may carry the same id, and it is not this entry's.
        auto remove = [shell = &m_shell, id = m_id, icon = m_icon] {
            // Suppose this entry was made for icon "a", "a" was removed by id, and a new "a" was
            // added. The weak pointer is then empty or differs from what the menus return, and the
            // new icon stays.
            auto mine = icon.lock();
            if (!mine || shell->menus().tray(id) != mine)
                return;
            // An id that is no longer in the set leaves the icon alone. The outcome of the removal
            // is dropped, since a destructor has no caller to report it to.
            if (page_trays(*shell)->ids.erase(id))
                (void)shell->menus().remove_tray(id);
        };
        (void)platform::EventLoop::run_or_post(remove);
    }
    // Null once the icon is gone, so callers must check. While the returned pointer is held, the
    // icon stays alive.
    std::shared_ptr<TrayIcon> icon() const { return m_icon.lock(); }

  private:
    Runtime& m_shell;
    std::weak_ptr<TrayIcon> m_icon;
    std::string m_id;
};

Error tray_error(const Error& error) {
    return Error{"tray icon error: " + error.message};
}

// Gives the page null for success and puts the tray prefix before the message of a failure.
Result<Body> tray_done(Result<void> result) {
    if (!result)
        return std::unexpected(tray_error(result.error()));
    return Json();
}

Json point_json(platform::PhysicalPosition p) {
    return Json{{"x", p.x}, {"y", p.y}};
}

// A tray event as the page's handler receives it.
Json tray_event_json(const platform::TrayEvent& event) {
    using Kind = platform::TrayEvent::Kind;
    // The event position goes out as plain doubles, while the position and the size of the
    // rectangle are each wrapped in a "Physical" key that names their unit.
    Json record{
        {"type", std::string(to_string(event.kind))},
        {"id", event.id},
        {"position",
         {{"x", static_cast<double>(event.position.x)},
          {"y", static_cast<double>(event.position.y)}}},
        {"rect",
         {{"position", {{"Physical", point_json(event.rect.position)}}},
          {"size", {{"Physical", size_json(event.rect.size)}}}}},
    };
    // Other kinds of event carry no button fields: a double click has "button" alone, and a click
    // has both "button" and "buttonState".
    if (event.kind == Kind::Click || event.kind == Kind::DoubleClick) {
        record["button"] = std::string(to_string(event.button));
    }
    if (event.kind == Kind::Click)
        record["buttonState"] = std::string(to_string(event.button_state));
    return record;
}

// Keeps three outcomes apart: no image given is success with an empty optional, an image that
// resolves is passed on by value, and a malformed or unresolvable one is an error.
Result<std::optional<platform::Image>> optional_image(Invocation& call, const char* key) {
    LV_TRY_ASSIGN(auto value, call.optional_arg<ImageValue>(key));
    if (!value)
        return std::optional<platform::Image>();
    LV_TRY_ASSIGN(auto image, resolve_image(*value, call.resources()));
    return std::optional<platform::Image>(*image);
}

// A command on the tray icon that `rid` names.
CommandHandler on_tray(std::function<Result<Body>(Invocation&, TrayIcon&)> fn) {
    // The resource id is resolved anew on each call and must name a TrayResource in the calling
    // page's table.
    return [fn = std::move(fn)](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto rid, call.arg<uint32_t>("rid"));
        LV_TRY_ASSIGN(auto tray, call.resources().get<TrayResource>(rid));
        auto icon = tray->icon();
        // An entry can outlive its icon, for example after remove_by_id. When the icon is there,
        // this shared pointer keeps it alive until fn returns.
        if (!icon)
            return fail(invalid_resource_message(rid));
        return fn(call, *icon);
    };
}

// A command that hands its argument `key` to a setter of the tray icon.
template <class T>
CommandHandler tray_setter(const char* key, Result<void> (TrayIcon::*set)(T)) {
    // T is deduced from the setter's parameter, so a setter that takes a bool makes the command
    // read a bool. The key is kept as a bare pointer and must live as long as the handler, as a
    // string literal does.
    return on_tray([key, set](Invocation& call, TrayIcon& icon) -> Result<Body> {
        LV_TRY_ASSIGN(auto value, call.arg<T>(key));
        return tray_done((icon.*set)(std::move(value)));
    });
}

// One optional member of the tray options; a shape error is an argument
// error of `options`.
template <class T>
Result<std::optional<T>> option(Invocation& call, const Json& record, const char* key) {
    auto value = read_field<T>(record, key);
    if (!value)
        return call.arg_error("options", value.error().message);
    // The result has two layers: the outer one carries a shape error, the inner optional tells
    // whether the member was given.
    return value;
}

// Reads the tray options record.
Result<platform::TrayOptions> tray_options(Invocation& call) {
    LV_TRY_ASSIGN(auto given, call.optional_arg<Json>("options"));
    // Missing options count as an empty record, so every member falls back to its default.
    const Json o = given.value_or(Json::object());
    if (!o.is_object()) {
        return call.arg_error("options",
                              "invalid type: " + describe_json(o) + ", expected tray options");
    }
    auto id = option<std::string>(call, o, "id");
    auto tooltip = option<std::string>(call, o, "tooltip");
    auto title = option<std::string>(call, o, "title");
    auto temp_dir = option<std::string>(call, o, "tempDirPath");
    auto as_template = option<bool>(call, o, "iconAsTemplate");
    // The older and the newer name of the same setting.
    auto menu_on_left = option<bool>(call, o, "menuOnLeftClick");
    auto show_menu_on_left = option<bool>(call, o, "showMenuOnLeftClick");
    auto menu = option<MenuItemRef>(call, o, "menu");
    auto icon = option<ImageValue>(call, o, "icon");
    // All members have been read by now, and the first error in this order is the one reported:
    // with both a bad id and a bad icon, the page hears about the id. The pointers refer to the
    // locals above, which outlive the loop.
    for (const Error* error :
         {id ? nullptr : &id.error(), tooltip ? nullptr : &tooltip.error(),
          title ? nullptr : &title.error(), temp_dir ? nullptr : &temp_dir.error(),
          as_template ? nullptr : &as_template.error(),
          menu_on_left ? nullptr : &menu_on_left.error(),
          show_menu_on_left ? nullptr : &show_menu_on_left.error(), menu ? nullptr : &menu.error(),
          icon ? nullptr : &icon.error()}) {
        if (error)
            return std::unexpected(*error);
    }
    platform::TrayOptions options;
    options.id = id->value_or("");
    options.tooltip = *tooltip;
    options.title = *title;
    options.temp_dir_path = *temp_dir;
    options.icon_as_template = as_template->value_or(false);
    // The newer name wins, then the older one, then true. With menuOnLeftClick false alone the
    // result is false; with showMenuOnLeftClick true beside it the result is true.
    options.show_menu_on_left_click = show_menu_on_left->value_or(menu_on_left->value_or(true));
    // The menu and the image are looked up among the calling page's resources. A reference that
    // does not resolve ends the command here, before an icon has been added.
    if (*menu) {
        LV_TRY_ASSIGN(auto item, menu_item(call.resources(), (*menu)->rid, (*menu)->kind));
        options.menu = item;
    }
    if (*icon) {
        LV_TRY_ASSIGN(auto image, resolve_image(**icon, call.resources()));
        options.icon = *image;
    }
    return options;
}

}  // namespace

std::unique_ptr<Extension> tray_extension() {
    CommandTable commands;
    commands.add("new", Execution::Main, [](Invocation& call) -> Result<Body> {
        // Options and handler channel are both read before the icon is added, so a bad argument
        // leaves no icon behind.
        LV_TRY_ASSIGN(auto options, tray_options(call));
        LV_TRY_ASSIGN(auto channel, call.channel_arg("handler"));
        auto icon = call.shell.menus().add_tray(
            std::move(options),
            [channel = std::move(channel)](Runtime&, TrayIcon&, const platform::TrayEvent& event) {
                channel.send(tray_event_json(event));
            });
        if (!icon)
            return std::unexpected(tray_error(icon.error()));
        // The id has to be recorded, because the lookup, the removal by id and the entry's cleanup
        // all ignore icons whose id is not in the set.
        page_trays(call.shell)->ids.insert((*icon)->id());
        const uint32_t rid =
            call.resources().add(std::make_shared<TrayResource>(call.shell, *icon));
        // The id is read back from the icon: the options were moved away above and may not have
        // named one.
        return Json::array({rid, (*icon)->id()});
    });
    commands.add("get_by_id", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto id, call.arg<std::string>("id"));
        // An icon that no page made gives null, just like an id that does not exist.
        if (!page_trays(call.shell)->ids.contains(id))
            return Json();
        auto icon = call.shell.menus().tray(id);
        if (!icon)
            return Json();
        // Reuses the entry this table already has for the icon, so looking up the same icon twice
        // gives the same resource id. The match is by icon object and not by id, which passes over
        // stale entries for an earlier icon of that name.
        auto existing = call.resources().find([&](const Resource& r) {
            auto* tray = dynamic_cast<const TrayResource*>(&r);
            return tray && tray->icon() == icon;
        });
        if (existing)
            return Json(*existing);
        // The new entry counts as much as the one from "new": when either of them ends, the icon
        // is removed.
        return Json(call.resources().add(std::make_shared<TrayResource>(call.shell, icon)));
    });
    commands.add("remove_by_id", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto id, call.arg<std::string>("id"));
        // The answer is null whether or not something was removed. Entries that refer to the icon
        // stay in their tables, and setters called on them fail from then on.
        if (page_trays(call.shell)->ids.erase(id))
            (void)call.shell.menus().remove_tray(id);
        return Json();
    });
    commands.add("set_icon", Execution::Main,
                 on_tray([](Invocation& call, TrayIcon& icon) -> Result<Body> {
                     LV_TRY_ASSIGN(auto image, optional_image(call, "icon"));
                     return tray_done(icon.set_icon(std::move(image)));
                 }));
    commands.add("set_menu", Execution::Main,
                 on_tray([](Invocation& call, TrayIcon& icon) -> Result<Body> {
                     LV_TRY_ASSIGN(auto ref, call.optional_arg<MenuItemRef>("menu"));
                     // Stays null when no menu is given, and set_menu then receives that null.
                     std::shared_ptr<platform::MenuItem> menu;
                     if (ref) {
                         LV_TRY_ASSIGN(auto item, menu_item(call.resources(), ref->rid, ref->kind));
                         menu = item;
                     }
                     return tray_done(icon.set_menu(std::move(menu)));
                 }));
    commands.add("set_tooltip", Execution::Main, tray_setter("tooltip", &TrayIcon::set_tooltip));
    commands.add("set_title", Execution::Main, tray_setter("title", &TrayIcon::set_title));
    commands.add("set_visible", Execution::Main, tray_setter("visible", &TrayIcon::set_visible));
    commands.add("set_temp_dir_path", Execution::Main,
                 tray_setter("path", &TrayIcon::set_temp_dir_path));
    commands.add("set_icon_as_template", Execution::Main,
                 tray_setter("asTemplate", &TrayIcon::set_icon_as_template));
    commands.add("set_icon_with_as_template", Execution::Main,
                 on_tray([](Invocation& call, TrayIcon& icon) -> Result<Body> {
                     // Both arguments are read before the icon changes, so a bad asTemplate leaves
                     // the old image in place. The flag is set only after the image was accepted.
                     LV_TRY_ASSIGN(auto image, optional_image(call, "icon"));
                     LV_TRY_ASSIGN(auto as_template, call.arg<bool>("asTemplate"));
                     if (auto ok = icon.set_icon(std::move(image)); !ok)
                         return tray_done(ok);
                     return tray_done(icon.set_icon_as_template(as_template));
                 }));
    commands.add("set_show_menu_on_left_click", Execution::Main,
                 tray_setter("onLeft", &TrayIcon::set_show_menu_on_left_click));
    return std::make_unique<CoreExtension>("tray", std::move(commands));
}

}  // namespace lv::bridge
