// The catalogue of menu item kinds and predefined items: their names, texts
// and accelerators, and which of them this platform shows.
#include "base/text.h"
#include "platform/menu.h"

namespace lv::platform {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. menu_item_kind_from() compares with these strings, so a changed spelling
// changes what it accepts.
std::string_view to_string(MenuItemKind kind) {
    switch (kind) {
        case MenuItemKind::Menu:
            return "Menu";
        case MenuItemKind::MenuItem:
            return "MenuItem";
        case MenuItemKind::Predefined:
            return "Predefined";
        case MenuItemKind::Submenu:
            return "Submenu";
        case MenuItemKind::Check:
            return "Check";
        case MenuItemKind::Icon:
            return "Icon";
    }
    return "MenuItem";
}

// Inverts to_string() by trying each listed kind, so the two agree on spelling. A new kind must
// join this list too, or its name is not found. The match is exact: "Check" is found, "check"
// gives nullopt.
std::optional<MenuItemKind> menu_item_kind_from(std::string_view name) {
    for (auto kind : {MenuItemKind::Menu, MenuItemKind::MenuItem, MenuItemKind::Predefined,
                      MenuItemKind::Submenu, MenuItemKind::Check, MenuItemKind::Icon}) {
        if (to_string(kind) == name)
            return kind;
    }
    return std::nullopt;
}

// Drops single '&' mnemonic markers and turns "&&" into a literal '&': "Cu&t" becomes "Cut", "Save
// && E&xit" becomes "Save & Exit". A lone '&' at the end is dropped too.
std::string menu_display_text(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '&') {
            out += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            // Skips the second '&' of the pair so that it cannot start another: "&&&&" gives "&&",
            // where without the skip it would give "&&&".
            ++i;
        }
    }
    return out;
}

std::string predefined_text(PredefinedKind kind, std::string_view app_name) {
    // Trims first, so a blank application name gives the bare word without a trailing space:
    // "Notes" makes "Quit Notes", "  " makes "Quit".
    auto with_name = [&](const char* word) {
        const std::string name(trim(app_name, " \t"));
        return name.empty() ? std::string(word) : std::string(word) + " " + name;
    };
    switch (kind) {
        case PredefinedKind::Separator:
            return "";
        case PredefinedKind::Copy:
            return "&Copy";
        case PredefinedKind::Cut:
            return "Cu&t";
        case PredefinedKind::Paste:
            return "&Paste";
        case PredefinedKind::SelectAll:
            return "Select &All";
        case PredefinedKind::Undo:
            return "Undo";
        case PredefinedKind::Redo:
            return "Redo";
        case PredefinedKind::Minimize:
            return "&Minimize";
        case PredefinedKind::Maximize:
            return "Zoom";
        case PredefinedKind::Fullscreen:
            return "Toggle Full Screen";
        case PredefinedKind::Hide:
            return with_name("Hide");
        case PredefinedKind::HideOthers:
            return "Hide Others";
        case PredefinedKind::ShowAll:
            return "Show All";
        case PredefinedKind::CloseWindow:
            return "C&lose Window";
        case PredefinedKind::Quit:
            return with_name("Quit");
        case PredefinedKind::About:
            return with_name("About");
        case PredefinedKind::Services:
            return "Services";
        case PredefinedKind::BringAllToFront:
            return "Bring All to Front";
    }
    return "";
}

// Kinds without a shortcut leave through the default, so `text` is set whenever parsing is
// reached. A kind added to the enum has no shortcut until it gets a case here.
std::optional<Accelerator> predefined_accelerator(PredefinedKind kind) {
    const char* text = nullptr;
    switch (kind) {
        case PredefinedKind::Copy:
            text = "CmdOrCtrl+C";
            break;
        case PredefinedKind::Cut:
            text = "CmdOrCtrl+X";
            break;
        case PredefinedKind::Paste:
            text = "CmdOrCtrl+V";
            break;
        case PredefinedKind::SelectAll:
            text = "CmdOrCtrl+A";
            break;
        case PredefinedKind::Undo:
            text = "CmdOrCtrl+Z";
            break;
        case PredefinedKind::Redo:
            text = "Shift+CmdOrCtrl+Z";
            break;
        case PredefinedKind::Minimize:
            text = "CmdOrCtrl+M";
            break;
        case PredefinedKind::Fullscreen:
            text = "Ctrl+Cmd+F";
            break;
        case PredefinedKind::Hide:
            text = "CmdOrCtrl+H";
            break;
        case PredefinedKind::HideOthers:
            text = "Alt+CmdOrCtrl+H";
            break;
        case PredefinedKind::CloseWindow:
            text = "CmdOrCtrl+W";
            break;
        case PredefinedKind::Quit:
            text = "CmdOrCtrl+Q";
            break;
        default:
            return std::nullopt;
    }
    auto parsed = Accelerator::parse(text);
    return parsed ? std::optional(*parsed) : std::nullopt;
}

// Replaces only the default full screen shortcut with F11; one set to something else is returned
// as it is. The check that `accelerator` holds a value comes first, so an item without a shortcut
// does not gain F11.
std::optional<Accelerator> shown_accelerator(const MenuItem& item) {
    auto accelerator = item.accelerator();
    if (item.predefined_kind() == PredefinedKind::Fullscreen && accelerator &&
        accelerator == predefined_accelerator(PredefinedKind::Fullscreen)) {
        auto f11 = Accelerator::parse("F11");
        return f11 ? std::optional(*f11) : std::nullopt;
    }
    return accelerator;
}

// Names the kinds left out, so a newly added kind is shown unless it is listed here.
bool shown_on_this_platform(PredefinedKind kind) {
    return kind != PredefinedKind::Services && kind != PredefinedKind::HideOthers;
}

}  // namespace lv::platform
