/*
 * Mirrors a menu model as a tree of GTK widgets, one node per shown item, and turns labels,
 * shortcuts and icons into GTK's forms on the way. Building runs down the tree: build_children
 * asks the model which items to show, make_node creates each widget and goes on into submenus, and
 * update fills in what can change later. A model change comes in through the subscription and
 * on_change, which updates the matching nodes or rebuilds what hangs below them. A click goes the
 * other way, from the widget's "activate" signal to the model item. All shortcuts of the tree
 * share one accel group.
 */
#include "platform/gtk/menu_view.h"

#include <functional>
#include <vector>

namespace lv::platform {
namespace gtk {
namespace {

using ItemBox = WeakBox<MenuItem>;

// Takes over the floating reference of a new widget, or adds one of ours, so
// that the widget outlives its parent's destruction while we point to it.
GObjectPtr<GtkWidget> hold(GtkWidget* widget) {
    g_object_ref_sink(widget);
    return GObjectPtr<GtkWidget>::adopt(widget);
}

// The box may outlive the item it refers to; a click on a widget whose item is gone does nothing.
void on_item_activate(GtkMenuItem*, gpointer data) {
    if (auto item = ItemBox::lock(data))
        item->activate();
}

bool is_separator(const MenuItem& item) {
    return item.predefined_kind() == PredefinedKind::Separator;
}

constexpr int kIconSize = 16;

}  // namespace

// "&File" gives "_File", "Save && Quit" gives "Save & Quit" and "a_b" gives "a__b". A single "&"
// at the very end has no letter to mark and is dropped.
std::string mnemonic_label(std::string_view label) {
    std::string out;
    out.reserve(label.size() + 2);
    for (size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '_') {
            out += "__";
        } else if (c != '&') {
            out += c;
        } else if (i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            // Skips the second "&" of the pair; the next round would otherwise take it for a
            // mnemonic mark.
            ++i;
        } else if (i + 1 < label.size()) {
            out += '_';
        }
    }
    return out;
}

// Tries a single character, then the function keys, then the named keys. A key that fits none of
// them, an empty one included, leaves chord.key at 0 and ends in nullopt.
std::optional<KeyChord> key_chord(const Accelerator& accelerator) {
    KeyChord chord;
    const std::string& key = accelerator.key();
    // Tested first, so that a lone "F" is the letter and does not reach the function-key branch,
    // which needs digits after it.
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'A' && c <= 'Z') {
            // GTK matches shortcuts on the lower-case key value, with Shift as a separate
            // modifier. 'C' gives GDK_KEY_a + 2, which is GDK_KEY_c.
            chord.key = GDK_KEY_a + static_cast<guint>(c - 'A');
        } else if (c >= '0' && c <= '9') {
            chord.key = GDK_KEY_0 + static_cast<guint>(c - '0');
        } else {
            chord.key = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c)));
        }
    } else if (key[0] == 'F' && key.size() <= 3) {
        // The function keys have consecutive values: "F12" gives GDK_KEY_F1 + 11.
        chord.key = GDK_KEY_F1 + static_cast<guint>(std::stoi(key.substr(1)) - 1);
    } else {
        static const std::pair<const char*, guint> names[] = {
            {"Space", GDK_KEY_space},    {"Enter", GDK_KEY_Return},
            {"Escape", GDK_KEY_Escape},  {"Backspace", GDK_KEY_BackSpace},
            {"Delete", GDK_KEY_Delete},  {"Tab", GDK_KEY_Tab},
            {"Up", GDK_KEY_Up},          {"Down", GDK_KEY_Down},
            {"Left", GDK_KEY_Left},      {"Right", GDK_KEY_Right},
            {"Home", GDK_KEY_Home},      {"End", GDK_KEY_End},
            {"PageUp", GDK_KEY_Page_Up}, {"PageDown", GDK_KEY_Page_Down},
            {"Insert", GDK_KEY_Insert},
        };
        for (const auto& [name, value] : names) {
            if (key == name)
                chord.key = value;
        }
    }
    if (chord.key == 0 || chord.key == GDK_KEY_VoidSymbol)
        return std::nullopt;
    unsigned mods = 0;
    const unsigned m = accelerator.modifiers();
    if (m & Accelerator::Shift)
        mods |= GDK_SHIFT_MASK;
    if (m & (Accelerator::Control | Accelerator::Command | Accelerator::CommandOrControl)) {
        mods |= GDK_CONTROL_MASK;
    }
    if (m & Accelerator::Alt)
        mods |= GDK_MOD1_MASK;
    chord.modifiers = static_cast<GdkModifierType>(mods);
    return chord;
}

GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image) {
    // Four bytes per pixel and no padding: a 16 by 16 image must bring 16 * 16 * 4 = 1024 bytes,
    // in rows of 64.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != size_t{image.width} * image.height * 4) {
        return {};
    }
    // g_bytes_new copies the pixels and the pixbuf takes its own reference to them, so neither
    // `image` nor `bytes` has to outlive this call.
    const GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

// ---------------------------------------------------------------------------
// MenuView

struct MenuView::Node {
    // Keeps the item alive while the node exists, so its address stays a valid identity for
    // on_change.
    std::shared_ptr<MenuItem> item;
    GObjectPtr<GtkWidget> widget;  // the menu item; for the root, the menu shell
    GtkWidget* label = nullptr;    // the accel label showing the text
    GtkWidget* image = nullptr;    // Icon items
    GObjectPtr<GtkWidget> shell;   // containers: the GtkMenuShell of the children
    // Stays 0 for separators and containers, which get no handler.
    gulong activate_handler = 0;
    std::optional<KeyChord> chord;  // the shortcut installed in the accel group
    std::vector<std::unique_ptr<Node>> children;
};

// The subscription starts before the tree exists, hence the m_root test in its callback. As the
// last member it also ends first, before the nodes and the accel group are released.
MenuView::MenuView(std::shared_ptr<MenuItem> menu, Form form)
    : m_menu(std::move(menu)),
      m_accel_group(GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new())),
      m_subscription([this](const MenuItem& item, MenuChange change) {
          if (m_root)
              on_change(*m_root, item, change);
      }) {
    auto root = std::make_unique<Node>();
    root->item = m_menu;
    if (form == Form::Bar) {
        root->widget = hold(gtk_menu_bar_new());
    } else {
        root->widget = hold(gtk_menu_new());
        gtk_menu_set_accel_group(GTK_MENU(root->widget.get()), m_accel_group.get());
    }
    // The root is its own shell: its items go straight into the bar or popup. Other containers get
    // a separate menu below their item.
    root->shell = root->widget;
    m_root = std::move(root);
    build_children(*m_root);
    gtk_widget_show_all(m_root->widget.get());
}

MenuView::~MenuView() {
    // The nodes and the outside world may hold references to the widgets, so they are destroyed
    // explicitly instead of just released.
    if (m_root) {
        clear_children(*m_root);
        gtk_widget_destroy(m_root->widget.get());
    }
}

GtkWidget* MenuView::widget() const {
    return m_root->widget.get();
}

// Builds the widget of one item and, for a container, everything below it. The caller puts the
// widget into a shell.
std::unique_ptr<MenuView::Node> MenuView::make_node(const std::shared_ptr<MenuItem>& item) {
    auto node = std::make_unique<Node>();
    node->item = item;
    const std::string label = mnemonic_label(item->text());
    GtkWidget* widget = nullptr;
    switch (item->kind()) {
        case MenuItemKind::Predefined:
            if (is_separator(*item)) {
                widget = gtk_separator_menu_item_new();
                break;
            }
            widget = gtk_menu_item_new_with_mnemonic(label.c_str());
            break;
        case MenuItemKind::Check:
            widget = gtk_check_menu_item_new_with_mnemonic(label.c_str());
            break;
        case MenuItemKind::Icon: {
            // A plain menu item holds a single child, so image and text share a box. The text
            // stays empty until update() sets it.
            widget = gtk_menu_item_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            node->image = gtk_image_new();
            gtk_widget_set_size_request(node->image, kIconSize, kIconSize);
            node->label = gtk_accel_label_new("");
            gtk_label_set_xalign(GTK_LABEL(node->label), 0);
            // Ties the label to the menu item, so that it shows the shortcut set_accelerator
            // installs there.
            gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(node->label), widget);
            gtk_label_set_mnemonic_widget(GTK_LABEL(node->label), widget);
            gtk_box_pack_start(GTK_BOX(box), node->image, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), node->label, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(widget), box);
            break;
        }
        case MenuItemKind::Menu:
        case MenuItemKind::MenuItem:
        case MenuItemKind::Submenu:
            widget = gtk_menu_item_new_with_mnemonic(label.c_str());
            break;
    }
    node->widget = hold(widget);
    // The mnemonic constructors have put a label into the item; update() needs it to change the
    // text later.
    if (!node->label && !is_separator(*item)) {
        node->label = gtk_bin_get_child(GTK_BIN(widget));
    }
    if (item->is_container()) {
        node->shell = hold(gtk_menu_new());
        gtk_menu_set_accel_group(GTK_MENU(node->shell.get()), m_accel_group.get());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), node->shell.get());
        build_children(*node);
    } else if (!is_separator(*item)) {
        // The box is freed through ItemBox::destroy when the handler goes away with the widget.
        node->activate_handler = g_signal_connect_data(
            widget, "activate", G_CALLBACK(on_item_activate), ItemBox::make(item), ItemBox::destroy,
            static_cast<GConnectFlags>(0));
    }
    // Comes last because it needs the label and, for a check item, the handler id that it blocks.
    update(*node);
    return node;
}

// Only appends, so the node must have no children yet. The new widgets stay hidden until the
// caller shows the whole shell.
void MenuView::build_children(Node& node) {
    for (const auto& child : rendered_items(*node.item)) {
        auto child_node = make_node(child);
        gtk_menu_shell_append(GTK_MENU_SHELL(node.shell.get()), child_node->widget.get());
        node.children.push_back(std::move(child_node));
    }
}

void MenuView::clear_children(Node& node) {
    // Destroying an item also takes its shortcut out of the accel group.
    for (auto& child : node.children) {
        clear_children(*child);
        gtk_widget_destroy(child->widget.get());
    }
    node.children.clear();
}

void MenuView::set_accelerator(Node& node) {
    std::optional<KeyChord> wanted;
    if (auto accelerator = shown_accelerator(*node.item))
        wanted = key_chord(*accelerator);
    // Same means both absent, or both present with equal key and modifiers. A change of the text
    // alone then leaves the installed shortcut as it is.
    const bool same =
        wanted.has_value() == node.chord.has_value() &&
        (!wanted || (wanted->key == node.chord->key && wanted->modifiers == node.chord->modifiers));
    if (same)
        return;
    GtkWidget* widget = node.widget.get();
    // A widget destroyed with its window has lost its shortcut already.
    const GListPtr installed(gtk_widget_list_accel_closures(widget));
    if (node.chord && installed) {
        gtk_widget_remove_accelerator(widget, m_accel_group.get(), node.chord->key,
                                      node.chord->modifiers);
    }
    node.chord = wanted;
    if (wanted) {
        // The shortcut emits the same "activate" signal as a click, so both end in
        // on_item_activate.
        gtk_widget_add_accelerator(widget, "activate", m_accel_group.get(), wanted->key,
                                   wanted->modifiers, GTK_ACCEL_VISIBLE);
    }
}

void MenuView::update(Node& node) {
    const MenuItem& item = *node.item;
    // The root has no menu item of its own to update, and a separator shows nothing that could
    // change.
    if (&node == m_root.get() || is_separator(item))
        return;
    GtkWidget* widget = node.widget.get();
    if (node.label) {
        gtk_label_set_text_with_mnemonic(GTK_LABEL(node.label),
                                         mnemonic_label(item.text()).c_str());
    }
    gtk_widget_set_sensitive(widget, item.enabled());
    if (item.kind() == MenuItemKind::Check) {
        // Setting the state emits "activate"; that is no user's choice.
        g_signal_handler_block(widget, node.activate_handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked());
        g_signal_handler_unblock(widget, node.activate_handler);
    }
    if (node.image) {
        // A missing icon and one whose data does not fit its size both clear the image. Its size
        // request keeps the space, so the text does not move.
        auto pixbuf = item.icon() ? pixbuf_of(*item.icon()) : GObjectPtr<GdkPixbuf>();
        if (pixbuf) {
            auto scaled = GObjectPtr<GdkPixbuf>::adopt(
                gdk_pixbuf_scale_simple(pixbuf.get(), kIconSize, kIconSize, GDK_INTERP_BILINEAR));
            gtk_image_set_from_pixbuf(GTK_IMAGE(node.image), scaled.get());
        } else {
            gtk_image_clear(GTK_IMAGE(node.image));
        }
    }
    if (!item.is_container())
        set_accelerator(node);
}

// Walks the whole tree and goes on after a match, so an item that appears in several places is
// brought up to date in each of them.
void MenuView::on_change(Node& node, const MenuItem& item, MenuChange change) {
    if (node.item.get() == &item) {
        if (change == MenuChange::Properties) {
            update(node);
        } else if (node.shell) {
            // Any other change may have altered which children are shown or their order, so they
            // are all built anew instead of compared.
            clear_children(node);
            build_children(node);
            // GTK creates widgets hidden; without this the rebuilt items would not appear.
            gtk_widget_show_all(node.shell.get());
        }
    }
    // A rebuild above replaced the children; they show the current state.
    for (auto& child : node.children)
        on_change(*child, item, change);
}

}  // namespace gtk

// Returns at once; the dialog stays open on its own until a response destroys it.
void show_about_panel(const AboutInfo& about) {
    GtkWidget* dialog = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), about.name.c_str());
    if (!about.version.empty()) {
        gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), about.version.c_str());
    }
    // The dialog's own close button answers with a response; nothing else
    // keeps it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace lv::platform
