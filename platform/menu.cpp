#include "platform/menu.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "base/text.h"
#include "platform/event_loop.h"

namespace lv::platform {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view s) {
    return std::string(trim(s, " \t"));
}

std::optional<unsigned> modifier_of(const std::string& name) {
    if (name == "shift")
        return Accelerator::Shift;
    if (name == "ctrl" || name == "control")
        return Accelerator::Control;
    if (name == "alt" || name == "option")
        return Accelerator::Alt;
    if (name == "cmd" || name == "command" || name == "super" || name == "meta") {
        return Accelerator::Command;
    }
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "cmdorcontrol" ||
        name == "commandorctrl") {
        return Accelerator::CommandOrControl;
    }
    return std::nullopt;
}

std::optional<std::string> key_of(std::string_view token) {
    const std::string name = lower(token);
    if (name.size() == 1) {
        const char c = name[0];
        if (std::isalpha(static_cast<unsigned char>(c))) {
            return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        if (std::isdigit(static_cast<unsigned char>(c)))
            return name;
        if (std::string_view("=-,./;'[]\\`+").find(c) != std::string_view::npos)
            return name;
        return std::nullopt;
    }
    if (name.size() == 4 && name.starts_with("key") &&
        std::isalpha(static_cast<unsigned char>(name[3]))) {
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[3]))));
    }
    if (name.size() == 6 && name.starts_with("digit") &&
        std::isdigit(static_cast<unsigned char>(name[5]))) {
        return name.substr(5);
    }
    if (name[0] == 'f' && name.size() <= 3 && std::all_of(name.begin() + 1, name.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        const int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 24)
            return "F" + std::to_string(n);
        return std::nullopt;
    }
    static const std::pair<const char*, const char*> names[] = {
        {"space", "Space"},    {"enter", "Enter"},      {"return", "Enter"},
        {"escape", "Escape"},  {"esc", "Escape"},       {"backspace", "Backspace"},
        {"delete", "Delete"},  {"del", "Delete"},       {"tab", "Tab"},
        {"up", "Up"},          {"arrowup", "Up"},       {"down", "Down"},
        {"arrowdown", "Down"}, {"left", "Left"},        {"arrowleft", "Left"},
        {"right", "Right"},    {"arrowright", "Right"}, {"home", "Home"},
        {"end", "End"},        {"pageup", "PageUp"},    {"pagedown", "PageDown"},
        {"insert", "Insert"},  {"plus", "+"},           {"minus", "-"},
        {"equal", "="},        {"comma", ","},          {"period", "."},
        {"slash", "/"},        {"semicolon", ";"},      {"quote", "'"},
        {"bracketleft", "["},  {"bracketright", "]"},   {"backslash", "\\"},
        {"backquote", "`"},
    };
    for (const auto& [from, to] : names) {
        if (name == from)
            return std::string(to);
    }
    return std::nullopt;
}

std::atomic<uint64_t> g_next_id{1};

std::string generated_id() {
    return std::to_string(g_next_id.fetch_add(1));
}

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

Result<void> wrong_kind() {
    return fail("unexpected menu item kind");
}

}  // namespace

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

std::optional<MenuItemKind> menu_item_kind_from(std::string_view name) {
    for (auto kind : {MenuItemKind::Menu, MenuItemKind::MenuItem, MenuItemKind::Predefined,
                      MenuItemKind::Submenu, MenuItemKind::Check, MenuItemKind::Icon}) {
        if (to_string(kind) == name)
            return kind;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Accelerator

Result<Accelerator> Accelerator::parse(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return fail("invalid accelerator `" + std::string(text) + "`: " + std::string(why));
    };
    std::vector<std::string> tokens;
    std::string_view rest = text;
    // A trailing "++" names the plus key itself.
    bool plus_key = false;
    if (rest.size() >= 2 && rest.ends_with("++")) {
        plus_key = true;
        rest.remove_suffix(2);
    }
    if (!rest.empty() || !plus_key) {
        size_t start = 0;
        for (;;) {
            const auto end = rest.find('+', start);
            tokens.push_back(
                trimmed(rest.substr(start, end == std::string_view::npos ? end : end - start)));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
    }
    if (plus_key)
        tokens.push_back("+");
    Accelerator a;
    a.m_text = std::string(text);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (token.empty())
            return invalid("empty part");
        const bool last = i + 1 == tokens.size();
        if (auto modifier = modifier_of(lower(token))) {
            if (last)
                return invalid("no key after the modifiers");
            a.m_modifiers |= *modifier;
            continue;
        }
        if (!last)
            return invalid("`" + token + "` is not a modifier");
        auto key = key_of(token);
        if (!key)
            return invalid("unknown key `" + token + "`");
        a.m_key = std::move(*key);
    }
    if (a.m_key.empty())
        return invalid("no key");
    return a;
}

std::string menu_display_text(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '&') {
            out += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

std::string predefined_text(PredefinedKind kind, std::string_view app_name) {
    auto with_name = [&](const char* word) {
        const std::string name = trimmed(app_name);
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

std::optional<Accelerator> shown_accelerator(const MenuItem& item) {
    auto accelerator = item.accelerator();
    if (item.predefined_kind() == PredefinedKind::Fullscreen && accelerator &&
        accelerator == predefined_accelerator(PredefinedKind::Fullscreen)) {
        auto f11 = Accelerator::parse("F11");
        return f11 ? std::optional(*f11) : std::nullopt;
    }
    return accelerator;
}

bool shown_on_this_platform(PredefinedKind kind) {
    return kind != PredefinedKind::Services && kind != PredefinedKind::HideOthers;
}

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

namespace {

// Listeners may subscribe or end their subscription while being told, so
// they are called from a copy of the list.
void announce(const MenuItem& item, MenuChange change) {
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

}  // namespace

std::vector<std::shared_ptr<MenuItem>> rendered_items(const MenuItem& container) {
    std::vector<std::shared_ptr<MenuItem>> out;
    bool after_separator = true;  // the start of a menu counts as one
    bool dropped = false;
    for (const auto& child : container.items()) {
        if (!child->shown()) {
            dropped = true;
            continue;
        }
        const bool separator = child->predefined_kind() == PredefinedKind::Separator;
        if (separator && after_separator && dropped)
            continue;
        after_separator = separator;
        dropped = false;
        out.push_back(child);
    }
    return out;
}

void set_menu_activation_handler(std::function<void(const std::shared_ptr<MenuItem>&)> handler) {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    h.activation = std::move(handler);
}

void set_application_name(const std::string& name) {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    h.app_name = trimmed(name);
}

const std::string& application_name() {
    return hub().app_name;
}

// ---------------------------------------------------------------------------
// MenuItem

MenuItem::MenuItem(MenuItemKind kind, std::string id)
    : m_kind(kind), m_id(id.empty() ? generated_id() : std::move(id)) {}

std::shared_ptr<MenuItem> MenuItem::menu(std::string id) {
    return std::shared_ptr<MenuItem>(new MenuItem(MenuItemKind::Menu, std::move(id)));
}

std::shared_ptr<MenuItem> MenuItem::submenu(Options o) {
    auto m = std::shared_ptr<MenuItem>(new MenuItem(MenuItemKind::Submenu, std::move(o.id)));
    m->m_text = std::move(o.text);
    m->m_enabled = o.enabled;
    return m;
}

std::shared_ptr<MenuItem> MenuItem::item(Options o) {
    auto m = std::shared_ptr<MenuItem>(new MenuItem(MenuItemKind::MenuItem, std::move(o.id)));
    m->m_text = std::move(o.text);
    m->m_enabled = o.enabled;
    m->m_accelerator = std::move(o.accelerator);
    return m;
}

std::shared_ptr<MenuItem> MenuItem::check(Options o) {
    const bool checked = o.checked;
    auto m = item(std::move(o));
    m->m_kind = MenuItemKind::Check;
    m->m_checked = checked;
    return m;
}

std::shared_ptr<MenuItem> MenuItem::icon_item(Options o) {
    // Renderings leave out an icon whose data does not match its size.
    auto icon = std::move(o.icon);
    auto m = item(std::move(o));
    m->m_kind = MenuItemKind::Icon;
    m->m_icon = std::move(icon);
    return m;
}

std::shared_ptr<MenuItem> MenuItem::predefined(PredefinedKind kind, std::optional<std::string> text,
                                               std::optional<AboutInfo> about) {
    auto m = std::shared_ptr<MenuItem>(new MenuItem(MenuItemKind::Predefined, {}));
    m->m_predefined = kind;
    const std::string app = about ? about->name : application_name();
    m->m_text = text ? std::move(*text) : predefined_text(kind, app);
    m->m_accelerator = predefined_accelerator(kind);
    if (kind == PredefinedKind::About) {
        m->m_about = about ? std::move(*about) : AboutInfo{app, {}};
    }
    return m;
}

bool MenuItem::is_container() const {
    return m_kind == MenuItemKind::Menu || m_kind == MenuItemKind::Submenu;
}

bool MenuItem::shown() const {
    return !m_predefined || shown_on_this_platform(*m_predefined);
}

Result<void> MenuItem::set_text(std::string text) {
    if (m_kind == MenuItemKind::Menu)
        return wrong_kind();
    m_text = std::move(text);
    announce(*this, MenuChange::Properties);
    return {};
}

Result<void> MenuItem::set_enabled(bool enabled) {
    if (m_kind == MenuItemKind::Menu || m_kind == MenuItemKind::Predefined)
        return wrong_kind();
    m_enabled = enabled;
    announce(*this, MenuChange::Properties);
    return {};
}

Result<void> MenuItem::set_checked(bool checked) {
    if (m_kind != MenuItemKind::Check)
        return wrong_kind();
    m_checked = checked;
    announce(*this, MenuChange::Properties);
    return {};
}

Result<void> MenuItem::set_accelerator(std::optional<Accelerator> accelerator) {
    if (m_kind != MenuItemKind::MenuItem && m_kind != MenuItemKind::Check &&
        m_kind != MenuItemKind::Icon) {
        return wrong_kind();
    }
    m_accelerator = std::move(accelerator);
    announce(*this, MenuChange::Properties);
    return {};
}

Result<void> MenuItem::set_icon(std::optional<Image> icon) {
    if (m_kind != MenuItemKind::Icon)
        return wrong_kind();
    if (icon && (icon->width == 0 || icon->height == 0 ||
                 icon->rgba.size() != size_t{icon->width} * icon->height * 4)) {
        return fail("invalid icon: the RGBA data does not match its size");
    }
    m_icon = std::move(icon);
    announce(*this, MenuChange::Properties);
    return {};
}

bool MenuItem::contains(const MenuItem& item) const {
    if (this == &item)
        return true;
    return std::any_of(m_items.begin(), m_items.end(),
                       [&](const auto& child) { return child->contains(item); });
}

Result<void> MenuItem::insert_checked(std::shared_ptr<MenuItem> item, size_t position) {
    if (!is_container() || !item || item->m_kind == MenuItemKind::Menu)
        return wrong_kind();
    if (position > m_items.size()) {
        return fail("position " + std::to_string(position) + " is out of range");
    }
    if (item->contains(*this))
        return fail("a submenu cannot contain itself");
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
    announce(*this, MenuChange::Children);
    return {};
}

Result<void> MenuItem::append(std::shared_ptr<MenuItem> item) {
    return insert_checked(std::move(item), m_items.size());
}

Result<void> MenuItem::prepend(std::shared_ptr<MenuItem> item) {
    return insert_checked(std::move(item), 0);
}

Result<void> MenuItem::insert(std::shared_ptr<MenuItem> item, size_t position) {
    return insert_checked(std::move(item), position);
}

Result<void> MenuItem::remove(const MenuItem& item) {
    if (!is_container())
        return wrong_kind();
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [&](const auto& child) { return child.get() == &item; });
    if (it == m_items.end())
        return fail("item not found");
    m_items.erase(it);
    announce(*this, MenuChange::Children);
    return {};
}

Result<std::shared_ptr<MenuItem>> MenuItem::remove_at(size_t position) {
    if (!is_container())
        return std::unexpected(wrong_kind().error());
    if (position >= m_items.size())
        return std::shared_ptr<MenuItem>();
    auto item = m_items[position];
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(position));
    announce(*this, MenuChange::Children);
    return item;
}

std::shared_ptr<MenuItem> MenuItem::get(std::string_view id) const {
    for (const auto& child : m_items) {
        if (child->m_id == id)
            return child;
    }
    return nullptr;
}

std::shared_ptr<MenuItem> MenuItem::find(std::string_view id) const {
    for (const auto& child : m_items) {
        if (child->m_id == id)
            return child;
        if (auto found = child->find(id))
            return found;
    }
    return nullptr;
}

void MenuItem::activate() {
    if (m_kind == MenuItemKind::Check) {
        m_checked = !m_checked;
        announce(*this, MenuChange::Properties);
    }
    EventLoop::post([item = shared_from_this()] {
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

}  // namespace lv::platform
