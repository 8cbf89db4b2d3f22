#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/types.h"

namespace lv::platform {

// What a menu object is. "Menu" is a top-level menu (a menu bar, a context
// menu, a tray menu); the others are entries of a menu or submenu.
enum class MenuItemKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };

std::string_view to_string(MenuItemKind kind);
std::optional<MenuItemKind> menu_item_kind_from(std::string_view name);

// Standard items whose action the shell carries out itself. They raise no
// menu event.
enum class PredefinedKind {
    Separator,
    Copy,
    Cut,
    Paste,
    SelectAll,
    Undo,
    Redo,
    Minimize,
    Maximize,
    Fullscreen,
    Hide,
    HideOthers,
    ShowAll,
    CloseWindow,
    Quit,
    About,
    Services,
    BringAllToFront,
};

// What the about panel shows.
struct AboutInfo {
    std::string name;
    std::string version;
};

// A keyboard shortcut in its text form: modifiers and one key joined by "+",
// such as "CmdOrCtrl+W", "Shift+CmdOrCtrl+Z" or "Ctrl+Cmd+F". Modifier names
// are read without regard to case. On Linux both Cmd and CmdOrCtrl mean Ctrl.
class Accelerator {
  public:
    enum Modifier : unsigned {
        Shift = 1u << 0,
        Control = 1u << 1,
        Alt = 1u << 2,
        Command = 1u << 3,           // Cmd, Command, Super, Meta
        CommandOrControl = 1u << 4,  // CmdOrCtrl, CommandOrControl
    };

    // Fails with "invalid accelerator `{text}`: {why}".
    static Result<Accelerator> parse(std::string_view text);

    // The text it was parsed from.
    const std::string& text() const { return m_text; }
    unsigned modifiers() const { return m_modifiers; }
    // The key: "A".."Z", "0".."9", "F1".."F24", or a name such as "Space",
    // "Enter", "Escape", "Backspace", "Delete", "Tab", "Up", "Home", "Plus", or
    // a single punctuation character.
    const std::string& key() const { return m_key; }

    friend bool operator==(const Accelerator&, const Accelerator&) = default;

  private:
    std::string m_text;
    unsigned m_modifiers = 0;
    std::string m_key;
};

// A label as shown: each single "&" (the mark before a mnemonic letter) is
// removed, and "&&" shows one "&". "C&lose Window" shows Close Window.
std::string menu_display_text(std::string_view label);

// The standard label of a predefined item, and its shortcut (if any).
// `app_name` fills the labels that name the application.
std::string predefined_text(PredefinedKind kind, std::string_view app_name);
std::optional<Accelerator> predefined_accelerator(PredefinedKind kind);
// Whether an item has a meaning on this platform; renderings leave out the
// others (Services, Hide Others) but the model keeps them.
bool shown_on_this_platform(PredefinedKind kind);
class MenuItem;
// The shortcut a rendering of `item` installs on this platform: its own,
// except that full screen's standard Ctrl+Cmd+F is F11 on Linux (Ctrl+F is
// the page's search).
std::optional<Accelerator> shown_accelerator(const MenuItem& item);

// One object of a menu tree: a menu, submenu or item. Items are shared: the
// same item may sit in several menus, and every rendering of it (window menu
// bars, popups, the tray's exported menu) follows its changes.
//
// Threads: once a rendering exists, every member is called on the main thread
// only, because a change updates the renderings at once. Creating items off the
// main thread is fine as long as they are handed over before use.
class MenuItem : public std::enable_shared_from_this<MenuItem> {
  public:
    // Called with the item id each time the user activates the item.
    using Handler = std::function<void(const std::string& id)>;

    struct Options {
        std::string id;  // empty: a generated id
        std::string text;
        bool enabled = true;
        bool checked = false;                    // Check
        std::optional<Accelerator> accelerator;  // MenuItem, Check, Icon
        std::optional<Image> icon;               // Icon
    };

    static std::shared_ptr<MenuItem> menu(std::string id = {});
    static std::shared_ptr<MenuItem> submenu(Options options);
    static std::shared_ptr<MenuItem> item(Options options);
    static std::shared_ptr<MenuItem> check(Options options);
    static std::shared_ptr<MenuItem> icon_item(Options options);
    // `text` defaults to the standard label (predefined_text with the
    // application name of set_application_name).
    static std::shared_ptr<MenuItem> predefined(PredefinedKind kind,
                                                std::optional<std::string> text = std::nullopt,
                                                std::optional<AboutInfo> about = std::nullopt);

    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    MenuItemKind kind() const { return m_kind; }
    const std::string& id() const { return m_id; }
    bool is_container() const;
    // Predefined only.
    std::optional<PredefinedKind> predefined_kind() const { return m_predefined; }
    const std::optional<AboutInfo>& about() const { return m_about; }
    // False for predefined items without a meaning on this platform.
    bool shown() const;

    // Setters fail with "unexpected menu item kind" for kinds that lack the
    // property: text (all but Menu), enabled (MenuItem, Submenu, Check,
    // Icon), checked (Check), accelerator (MenuItem, Check, Icon), icon (Icon).
    const std::string& text() const { return m_text; }
    Result<void> set_text(std::string text);
    bool enabled() const { return m_enabled; }
    Result<void> set_enabled(bool enabled);
    bool checked() const { return m_checked; }
    Result<void> set_checked(bool checked);
    const std::optional<Accelerator>& accelerator() const { return m_accelerator; }
    Result<void> set_accelerator(std::optional<Accelerator> accelerator);
    const std::optional<Image>& icon() const { return m_icon; }
    Result<void> set_icon(std::optional<Image> icon);

    // Children of a Menu or Submenu, in order. The changes fail with
    // "unexpected menu item kind" on other kinds, and refuse a "Menu" as a
    // child and a submenu that would contain itself.
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return m_items; }
    Result<void> append(std::shared_ptr<MenuItem> item);
    Result<void> prepend(std::shared_ptr<MenuItem> item);
    // `position` may be the current number of items (appends); beyond that it
    // fails with "position {} is out of range".
    Result<void> insert(std::shared_ptr<MenuItem> item, size_t position);
    // Removes the first occurrence; fails with "item not found" when absent.
    Result<void> remove(const MenuItem& item);
    // The removed item, or null when `position` is out of range.
    Result<std::shared_ptr<MenuItem>> remove_at(size_t position);
    // The direct child with this id, or null.
    std::shared_ptr<MenuItem> get(std::string_view id) const;
    // The first item with this id in the tree below, depth first, or null.
    std::shared_ptr<MenuItem> find(std::string_view id) const;

    // An extra receiver of this item's activations, besides the shell's menu
    // handlers (pages use it as a channel).
    void set_handler(Handler handler) { m_handler = std::move(handler); }
    const Handler& handler() const { return m_handler; }

    // Renderings call this when the user picks the item. A check item flips
    // its state at once (so that every rendering shows it); the activation
    // itself reaches the activation handler through the event loop, after the
    // toolkit has finished with the menu.
    void activate();

  private:
    MenuItem(MenuItemKind kind, std::string id);
    Result<void> insert_checked(std::shared_ptr<MenuItem> item, size_t position);
    bool contains(const MenuItem& item) const;

    MenuItemKind m_kind;
    std::string m_id;
    std::string m_text;
    bool m_enabled = true;
    bool m_checked = false;
    std::optional<Accelerator> m_accelerator;
    std::optional<Image> m_icon;
    std::optional<PredefinedKind> m_predefined;
    std::optional<AboutInfo> m_about;
    std::vector<std::shared_ptr<MenuItem>> m_items;
    Handler m_handler;
};

// Menus are MenuItem objects of kind Menu.
using Menu = MenuItem;

// Main thread. Receives every activation of every menu item, from inside the
// event loop. Set by the owner of the menus (the shell).
void set_menu_activation_handler(std::function<void(const std::shared_ptr<MenuItem>&)> handler);

// The application name used in standard labels ("About " + name).
void set_application_name(const std::string& name);
const std::string& application_name();

// Opens the toolkit's about panel with the name and version. Main thread.
void show_about_panel(const AboutInfo& about);

// --- For renderings --------------------------------------------------------
// Every change of a menu object is announced here, so that each rendering
// can update what it shows of it. Main thread.
enum class MenuChange {
    Properties,  // text, enabled, checked, accelerator or icon
    Children,    // items added, removed or moved
};
using MenuChangeListener = std::function<void(const MenuItem& item, MenuChange change)>;

// The children of a container that renderings show: items without a meaning
// on this platform are left out, and a separator that would then follow
// another separator (or head the menu) is left out with them.
std::vector<std::shared_ptr<MenuItem>> rendered_items(const MenuItem& container);

// Listens while alive.
class MenuChangeSubscription {
  public:
    explicit MenuChangeSubscription(MenuChangeListener listener);
    ~MenuChangeSubscription();
    MenuChangeSubscription(const MenuChangeSubscription&) = delete;
    MenuChangeSubscription& operator=(const MenuChangeSubscription&) = delete;

    struct Entry;

  private:
    std::shared_ptr<Entry> m_entry;
};

}  // namespace lv::platform
