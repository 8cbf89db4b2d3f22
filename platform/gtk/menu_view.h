#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/gobject_ptr.h"
#include "platform/menu.h"

namespace lv::platform::gtk {

// A label in the toolkit's mnemonic form: the "&" before a mnemonic letter
// becomes "_", "&&" becomes "&", and a literal "_" is doubled.
std::string mnemonic_label(std::string_view label);

// The toolkit's key and modifiers for an accelerator; Cmd and CmdOrCtrl mean
// Ctrl here. Nothing when the key has no toolkit key.
struct KeyChord {
    guint key = 0;
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};
std::optional<KeyChord> key_chord(const Accelerator& accelerator);

// An RGBA image as a pixbuf that owns a copy of the pixels; null when the
// data does not match the size.
GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image);

// Shows a menu model as a GTK menu bar or popup menu and keeps it in step
// with the model's changes. Items without a meaning here (Services, Hide
// Others) are left out, and a separator that would follow another one is
// dropped with them. Main thread.
class MenuView {
  public:
    enum class Form { Bar, Popup };

    MenuView(std::shared_ptr<MenuItem> menu, Form form);
    ~MenuView();
    MenuView(const MenuView&) = delete;
    MenuView& operator=(const MenuView&) = delete;

    // The GtkMenuBar or GtkMenu.
    GtkWidget* widget() const;
    // Holds the shortcuts of the items; a window that shows the bar attaches it.
    GtkAccelGroup* accel_group() const { return m_accel_group.get(); }
    const std::shared_ptr<MenuItem>& menu() const { return m_menu; }

  private:
    struct Node;
    std::unique_ptr<Node> make_node(const std::shared_ptr<MenuItem>& item);
    void build_children(Node& node);
    void clear_children(Node& node);
    void update(Node& node);
    void set_accelerator(Node& node);
    void on_change(Node& node, const MenuItem& item, MenuChange change);

    std::shared_ptr<MenuItem> m_menu;
    GObjectPtr<GtkAccelGroup> m_accel_group;
    std::unique_ptr<Node> m_root;
    MenuChangeSubscription m_subscription;
};

}  // namespace lv::platform::gtk
