/*
 * Translates between a page's JSON and menu items. new_menu_item and menu_item_from_payload call
 * each other: a record becomes a new item, whose `items` are payloads again, so one payload can
 * describe a whole nested menu. In the other direction, the pair and triple functions describe an
 * item by its resource id, adding it to the resource table when needed. The table thus links what
 * a page can name to the shared items, and menu_item is the checked way back.
 */
#include "bridge/commands/menu_values.h"

#include <array>
#include <utility>

#include "bridge/commands/image_value.h"

namespace lv::bridge {
namespace {

using platform::MenuItem;
using platform::MenuItemKind;
using platform::PredefinedKind;

// "About" isn't listed because it can carry metadata; read_predefined handles it apart. Keep the
// array size equal to the number of entries: a larger size would leave a null name, which the
// string comparison can't take.
constexpr std::array<std::pair<const char*, PredefinedKind>, 17> kPredefined{{
    {"Separator", PredefinedKind::Separator},
    {"Copy", PredefinedKind::Copy},
    {"Cut", PredefinedKind::Cut},
    {"Paste", PredefinedKind::Paste},
    {"SelectAll", PredefinedKind::SelectAll},
    {"Undo", PredefinedKind::Undo},
    {"Redo", PredefinedKind::Redo},
    {"Minimize", PredefinedKind::Minimize},
    {"Maximize", PredefinedKind::Maximize},
    {"Fullscreen", PredefinedKind::Fullscreen},
    {"Hide", PredefinedKind::Hide},
    {"HideOthers", PredefinedKind::HideOthers},
    {"ShowAll", PredefinedKind::ShowAll},
    {"CloseWindow", PredefinedKind::CloseWindow},
    {"Quit", PredefinedKind::Quit},
    {"Services", PredefinedKind::Services},
    {"BringAllToFront", PredefinedKind::BringAllToFront},
}};

struct Predefined {
    PredefinedKind kind = PredefinedKind::Separator;
    // Set only when the page gives an object: "About" and {"About": null} leave it empty, while
    // {"About": {}} gives an AboutInfo with its default fields.
    std::optional<platform::AboutInfo> about;
};

// A predefined item name ("Copy"), or {"About": null or {name, version}}.
Result<Predefined> read_predefined(const Json& v) {
    if (v.is_string()) {
        const auto name = v.get<std::string>();
        for (const auto& [text, kind] : kPredefined) {
            // The match is exact, so "copy" is an unknown variant while "Copy" is found.
            if (name == text)
                return Predefined{kind, std::nullopt};
        }
        if (name == "About")
            return Predefined{PredefinedKind::About, std::nullopt};
        return fail("unknown variant `" + name + "`, expected a predefined menu item");
    }
    // "About" must be the only member; an object with a second member falls through to the type
    // error at the end.
    if (v.is_object() && v.size() == 1 && v.contains("About")) {
        const auto& metadata = v.at("About");
        Predefined p{PredefinedKind::About, std::nullopt};
        if (metadata.is_null())
            return p;
        if (!metadata.is_object()) {
            return fail("invalid type: " + describe_json(metadata) + ", expected about metadata");
        }
        platform::AboutInfo about;
        // Each key is paired with the field it fills, so the loop writes straight into `about`. A
        // missing or null member leaves its field at the default, and one that can't be read as a
        // string fails the whole item.
        for (const auto& [key, out] :
             {std::pair{"name", &about.name}, std::pair{"version", &about.version}}) {
            if (auto it = metadata.find(key); it != metadata.end() && !it->is_null()) {
                LV_TRY_ASSIGN(auto text, ArgReader<std::string>::read(*it));
                *out = text;
            }
        }
        p.about = about;
        return p;
    }
    return fail("invalid type: " + describe_json(v) + ", expected a predefined menu item");
}

}  // namespace

Result<MenuItemKind> ArgReader<MenuItemKind>::read(const Json& v) {
    LV_TRY_ASSIGN(auto text, ArgReader<std::string>::read(v));
    if (auto kind = platform::menu_item_kind_from(text))
        return *kind;
    return fail("unknown variant `" + text +
                "`, expected one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`");
}

Result<MenuItemRef> ArgReader<MenuItemRef>::read(const Json& v) {
    // The length is checked before the elements are read, as indexing a const JSON array past its
    // end is undefined.
    if (!v.is_array() || v.size() != 2) {
        return fail("invalid type: " + describe_json(v) +
                    ", expected a pair of a resource id and a menu item kind");
    }
    LV_TRY_ASSIGN(auto rid, ArgReader<uint32_t>::read(v[0]));
    LV_TRY_ASSIGN(auto kind, ArgReader<MenuItemKind>::read(v[1]));
    return MenuItemRef{rid, kind};
}

Result<std::shared_ptr<MenuItem>> menu_item(const ResourceTable& table, uint32_t rid,
                                            MenuItemKind kind) {
    LV_TRY_ASSIGN(auto resource, table.get<MenuResource>(rid));
    // A wrong kind is reported as an invalid id: if id 4 holds a submenu, asking for it as a Menu
    // fails with the message for id 4.
    if (resource->item()->kind() != kind)
        return fail(invalid_resource_message(rid));
    return resource->item();
}

uint32_t menu_item_rid(ResourceTable& table, const std::shared_ptr<MenuItem>& item) {
    // Compares by object and not by item id, so two items with equal id strings stay apart, and
    // one item keeps a single resource id however often it is reported. The cast skips resources
    // of other types.
    auto existing = table.find([&](const Resource& r) {
        auto* menu = dynamic_cast<const MenuResource*>(&r);
        return menu && menu->item() == item;
    });
    if (existing)
        return *existing;
    return table.add(std::make_shared<MenuResource>(item));
}

Json menu_item_pair(ResourceTable& table, const std::shared_ptr<MenuItem>& item) {
    // Not a pure read: the first element may add the item to the table, which then shares
    // ownership of it.
    return Json::array({menu_item_rid(table, item), item->id()});
}

Json menu_item_triple(ResourceTable& table, const std::shared_ptr<MenuItem>& item) {
    return Json::array(
        {menu_item_rid(table, item), item->id(), std::string(platform::to_string(item->kind()))});
}

Error menu_error(const Error& error) {
    // The kind error passes unchanged, and others keep their code. Apply this once per error,
    // since a second pass would repeat the "menu error: " prefix.
    if (error.code == ErrorCode::UnexpectedMenuItemKind)
        return error;
    return Error{"menu error: " + error.message, error.code};
}

Result<std::shared_ptr<MenuItem>> new_menu_item(const Invocation& call, std::string_view argument,
                                                MenuItemKind kind, const Json& options) {
    // Static, because `o` is a reference and needs an object that outlives the expression when the
    // options are null.
    static const Json none = Json::object();
    const Json& o = options.is_null() ? none : options;
    if (!o.is_object()) {
        return call.arg_error(argument,
                              "invalid type: " + describe_json(o) + ", expected menu item options");
    }
    MenuItem::Options opts;
    auto id = read_field<std::string>(o, "id");
    auto text = read_field<std::string>(o, "text");
    auto enabled = read_field<bool>(o, "enabled");
    auto checked = read_field<bool>(o, "checked");
    auto accelerator = read_field<std::string>(o, "accelerator");
    auto icon = read_field<ImageValue>(o, "icon");
    // All fields are read first, then the first failure in this order is reported: with both
    // `enabled` and `icon` malformed, the page hears about `enabled`. Past this loop every result
    // holds a value, so the dereferences below are valid.
    for (const Error* error :
         {id ? nullptr : &id.error(), text ? nullptr : &text.error(),
          enabled ? nullptr : &enabled.error(), checked ? nullptr : &checked.error(),
          accelerator ? nullptr : &accelerator.error(), icon ? nullptr : &icon.error()}) {
        if (error)
            return call.arg_error(argument, error->message);
    }
    opts.id = id->value_or("");
    opts.text = text->value_or("");
    opts.enabled = enabled->value_or(true);
    opts.checked = checked->value_or(false);
    // Here the field has the right shape but its text may not parse, so the failure is a menu
    // error and not an argument error.
    if (*accelerator) {
        auto parsed = platform::Accelerator::parse(**accelerator);
        if (!parsed)
            return std::unexpected(menu_error(parsed.error()));
        opts.accelerator = std::move(*parsed);
    }
    if (*icon) {
        LV_TRY_ASSIGN(auto image, resolve_image(**icon, call.resources()));
        opts.icon = *image;
    }

    std::shared_ptr<MenuItem> item;
    switch (kind) {
        case MenuItemKind::Menu:
            // Only the id is used for a Menu, yet the other fields were checked above, so a
            // malformed `icon` fails even here.
            item = MenuItem::menu(opts.id);
            break;
        case MenuItemKind::Submenu:
            item = MenuItem::submenu(opts);
            break;
        case MenuItemKind::MenuItem:
            item = MenuItem::item(opts);
            break;
        case MenuItemKind::Check:
            item = MenuItem::check(opts);
            break;
        case MenuItemKind::Icon:
            item = MenuItem::icon_item(opts);
            break;
        case MenuItemKind::Predefined: {
            auto it = o.find("item");
            if (it == o.end())
                return call.arg_error(argument, "missing field `item`");
            auto predefined = read_predefined(*it);
            if (!predefined)
                return call.arg_error(argument, "field `item`: " + predefined.error().message);
            // Passes the optional text and not opts.text, so that a text left out stays distinct
            // from an empty one.
            item = MenuItem::predefined(predefined->kind, *text, predefined->about);
            break;
        }
    }
    if (auto it = o.find("items"); it != o.end() && !it->is_null()) {
        // Checked before the shape of the list, so even an empty `items` is a kind error on an
        // item that can't hold children; null counts as left out.
        if (!item->is_container())
            return fail(ErrorCode::UnexpectedMenuItemKind);
        if (!it->is_array()) {
            return call.arg_error(argument, "field `items`: invalid type: " + describe_json(*it) +
                                                ", expected a sequence");
        }
        for (const auto& payload : *it) {
            // Recurses for nested records and appends in list order. Any failing child fails the
            // parent as well, and no item is returned.
            LV_TRY_ASSIGN(auto child, menu_item_from_payload(call, argument, payload));
            if (auto added = item->append(std::move(child)); !added) {
                return std::unexpected(menu_error(added.error()));
            }
        }
    }
    return item;
}

Result<std::shared_ptr<MenuItem>> menu_item_from_payload(const Invocation& call,
                                                         std::string_view argument,
                                                         const Json& payload) {
    if (payload.is_array()) {
        auto ref = ArgReader<MenuItemRef>::read(payload);
        if (!ref)
            return call.arg_error(argument, ref.error().message);
        // Gives the existing shared item, not a copy, so later changes through its id show
        // wherever it was placed.
        return menu_item(call.resources(), ref->rid, ref->kind);
    }
    if (!payload.is_object()) {
        return call.arg_error(
            argument, "invalid type: " + describe_json(payload) +
                          ", expected a menu item payload or a pair of a resource id and a kind");
    }
    MenuItemKind kind = MenuItemKind::MenuItem;
    // The order decides when several members are present: `checked` with `icon` makes a check
    // item, and `items` with `icon` a submenu. Presence alone counts, so {"icon": null} still
    // selects the icon kind.
    if (payload.contains("item")) {
        kind = MenuItemKind::Predefined;
    } else if (payload.contains("checked")) {
        kind = MenuItemKind::Check;
    } else if (payload.contains("items")) {
        kind = MenuItemKind::Submenu;
    } else if (payload.contains("icon")) {
        kind = MenuItemKind::Icon;
    }
    return new_menu_item(call, argument, kind, payload);
}

}  // namespace lv::bridge
