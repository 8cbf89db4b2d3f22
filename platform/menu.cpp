// The menu model: items, their properties and their places in menus.
#include "platform/menu.h"

#include <algorithm>
#include <atomic>

#include "platform/menu_hub.h"

namespace lv::platform {
namespace {

// Builds and edits trees of shared menu objects and tells the renderings about changes. The
// factory functions fix an object's kind; setters and child edits test it first and return an
// error before anything is altered. An accepted change is stored and then announced through
// menu_hub, so a listener reads the new state. Children are held by shared pointers and enter only
// through insert_checked, which keeps the tree free of cycles; the recursive searches need that to
// end. A pick by the user goes through activate(), which hands the item to menu_hub for delivery.
std::atomic<uint64_t> g_next_id{1};

// fetch_add returns the value before the increment, so the first id is "1". The counter is atomic
// because items may be created on several threads.
std::string generated_id() {
    return std::to_string(g_next_id.fetch_add(1));
}

Result<void> wrong_kind() {
    return fail(ErrorCode::UnexpectedMenuItemKind);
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
        // A separator is skipped only if an item was dropped since the last kept entry. Copy,
        // Separator, a hidden item, Separator, Quit keeps the first separator and skips the
        // second; two separators that the caller put side by side both stay.
        if (separator && after_separator && dropped)
            continue;
        after_separator = separator;
        // Cleared only when an entry is kept, so after one skipped separator another one right
        // behind it is skipped too.
        dropped = false;
        out.push_back(child);
    }
    return out;
}

// ---------------------------------------------------------------------------
// MenuItem

MenuItem::MenuItem(MenuItemKind kind, std::string id)
    : m_kind(kind), m_id(id.empty() ? generated_id() : std::move(id)) {}

std::shared_ptr<MenuItem> MenuItem::menu(std::string id) {
    // The constructor is private, so make_shared could not reach it.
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

// The icon is taken out before item() consumes the options, since item() does not read it and it
// would be lost with them.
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
    // A copy, because `about` may be moved from below while the name is still needed for the
    // label. For kinds other than About, `about` only supplies this name.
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
    menu_hub::announce(*this, MenuChange::Properties);
    return {};
}

Result<void> MenuItem::set_enabled(bool enabled) {
    if (m_kind == MenuItemKind::Menu || m_kind == MenuItemKind::Predefined)
        return wrong_kind();
    m_enabled = enabled;
    menu_hub::announce(*this, MenuChange::Properties);
    return {};
}

Result<void> MenuItem::set_checked(bool checked) {
    if (m_kind != MenuItemKind::Check)
        return wrong_kind();
    m_checked = checked;
    menu_hub::announce(*this, MenuChange::Properties);
    return {};
}

Result<void> MenuItem::set_accelerator(std::optional<Accelerator> accelerator) {
    if (m_kind != MenuItemKind::MenuItem && m_kind != MenuItemKind::Check &&
        m_kind != MenuItemKind::Icon) {
        return wrong_kind();
    }
    m_accelerator = std::move(accelerator);
    menu_hub::announce(*this, MenuChange::Properties);
    return {};
}

// An empty optional clears the icon.
Result<void> MenuItem::set_icon(std::optional<Image> icon) {
    if (m_kind != MenuItemKind::Icon)
        return wrong_kind();
    // Four bytes per pixel: a 2 by 2 image needs exactly 16. Widening the width to size_t first
    // makes the whole product a size_t calculation.
    if (icon && (icon->width == 0 || icon->height == 0 ||
                 icon->rgba.size() != size_t{icon->width} * icon->height * 4)) {
        return fail("invalid icon: the RGBA data does not match its size");
    }
    m_icon = std::move(icon);
    menu_hub::announce(*this, MenuChange::Properties);
    return {};
}

// An item counts as containing itself, which lets insert_checked refuse both a direct and a deeper
// cycle with one call.
bool MenuItem::contains(const MenuItem& item) const {
    if (this == &item)
        return true;
    return std::any_of(m_items.begin(), m_items.end(),
                       [&](const auto& child) { return child->contains(item); });
}

Result<void> MenuItem::insert_checked(std::shared_ptr<MenuItem> item, size_t position) {
    // A null item gets the same error as a wrong kind. On a non-container, append() passes
    // position 0 and is refused here.
    if (!is_container() || !item || item->m_kind == MenuItemKind::Menu)
        return wrong_kind();
    if (position > m_items.size()) {
        return fail("position " + std::to_string(position) + " is out of range");
    }
    // Asks whether the new child already holds this container. If B sits in A, adding A to B fails
    // here; otherwise contains() and find() would recurse without end. The same item may still be
    // added twice.
    if (item->contains(*this))
        return fail("a submenu cannot contain itself");
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
    menu_hub::announce(*this, MenuChange::Children);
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
    // Matches the object's address, not its id, so another item with an equal id stays.
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [&](const auto& child) { return child.get() == &item; });
    if (it == m_items.end())
        return fail("item not found");
    // This may release the last owner of `item`, so the reference is not used afterwards.
    m_items.erase(it);
    menu_hub::announce(*this, MenuChange::Children);
    return {};
}

Result<std::shared_ptr<MenuItem>> MenuItem::remove_at(size_t position) {
    if (!is_container())
        return std::unexpected(wrong_kind().error());
    if (position >= m_items.size())
        return std::shared_ptr<MenuItem>();
    // Holds a share before the erase, so the item outlives its removal and can be returned.
    auto item = m_items[position];
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(position));
    menu_hub::announce(*this, MenuChange::Children);
    return item;
}

std::shared_ptr<MenuItem> MenuItem::get(std::string_view id) const {
    for (const auto& child : m_items) {
        if (child->m_id == id)
            return child;
    }
    return nullptr;
}

// Each child's subtree is searched before the next sibling, so a nested match wins over a later
// direct child. The object itself is not tested.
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
        // Flipped before delivery, so the receiver of the activation reads the new state.
        m_checked = !m_checked;
        menu_hub::announce(*this, MenuChange::Properties);
    }
    // shared_from_this() needs an existing shared owner; the private constructor ensures one, as
    // objects come only from the factories.
    menu_hub::deliver_activation(shared_from_this());
}

}  // namespace lv::platform
