/*
 * Serves a MenuItem tree to D-Bus hosts and keeps them informed while the tree changes. A host's
 * call arrives in on_method, which locks the shared State, looks the integer id up and answers
 * from the live model. Ids come into being when layout() first describes an item, and change
 * signals are sent only for the root and for ids handed out that way. In the other direction the
 * change subscription calls on_change, which turns a change of children into LayoutUpdated and
 * other changes into ItemsPropertiesUpdated. The state has no lock, so calls and changes must
 * arrive on one thread.
 */
#include "platform/gtk/dbusmenu.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/menu_view.h"

namespace lv::platform::gtk {

// The exported interface, from dbus/dbusmenu.xml (embedded at build time).
extern const std::size_t kDbusmenuXml_size;
extern const unsigned char kDbusmenuXml[];

}  // namespace lv::platform::gtk

namespace lv::platform::gtk {
namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
constexpr const char* kUnknownId = "com.canonical.dbusmenu.Error.UnknownId";

// Properties that an item has only sometimes; an update lists the absent
// ones as removed so that the host forgets an earlier value.
constexpr const char* kOptionalProperties[] = {"icon-data", "shortcut", "toggle-type",
                                               "toggle-state", "children-display"};

// Parses the XML on the first call and keeps the result for the life of the process, because the
// interface description that export_on looks up in it is borrowed from it. The bytes are copied
// into a string first since the parser wants a terminating NUL and the array comes only with a
// size.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        std::string(reinterpret_cast<const char*>(kDbusmenuXml), kDbusmenuXml_size).c_str(),
        nullptr);
    return info;
}

// An empty vector stands for an image without a pixbuf or a failed encoding.
std::vector<uint8_t> png_of(const Image& image) {
    auto pixbuf = pixbuf_of(image);
    gchar* raw = nullptr;
    gsize size = 0;
    std::vector<uint8_t> out;
    const bool saved =
        pixbuf && gdk_pixbuf_save_to_buffer(pixbuf.get(), &raw, &size, "png", nullptr, nullptr);
    const gtk::GCharPtr buffer(raw);
    if (saved) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.get());
        out.assign(bytes, bytes + size);
    }
    return out;
}

const char* modifier_name(guint mask) {
    switch (mask) {
        case GDK_CONTROL_MASK:
            return "Control";
        case GDK_MOD1_MASK:
            return "Alt";
        case GDK_SHIFT_MASK:
            return "Shift";
        default:
            return "Super";
    }
}

}  // namespace

// Owned by the DbusMenu; the D-Bus callbacks and the change subscription hold it weakly and lock
// it for the length of a call. A call in progress can therefore outlast the DbusMenu.
struct DbusMenu::State {
    GObjectPtr<GDBusConnection> connection;
    std::string path;
    guint registration = 0;
    std::shared_ptr<MenuItem> menu;
    // Sent with each layout and raised by layout_changed, so a host can tell whether the layout it
    // holds is out of date. Property updates leave it as it is.
    uint32_t revision = 1;
    // Starts at 1 because 0 means the root. Numbers are not handed out twice, so a late event for
    // a removed item cannot hit a newer one.
    int next_id = 1;
    // Two directions of one mapping. The pointers in ids serve only as keys and are never
    // followed, since the item may be gone; a match has to be confirmed through the weak pointer
    // in items.
    std::unordered_map<const MenuItem*, int> ids;
    std::unordered_map<int, std::weak_ptr<MenuItem>> items;
    std::unique_ptr<MenuChangeSubscription> subscription;

    // Finds the item's id or hands out a new one. Example: an item with id 3 dies and a new item
    // is created at the same address. The lookup finds 3, but items[3] does not lock to the new
    // item, so it gets the next number, say 7.
    int id_of(const std::shared_ptr<MenuItem>& item) {
        if (item == menu)
            return 0;
        auto it = ids.find(item.get());
        // An entry left by a dead item whose address was reused is renewed.
        if (it != ids.end() && items[it->second].lock() == item)
            return it->second;
        const int id = next_id++;
        ids[item.get()] = id;
        items[id] = item;
        return id;
    }

    // The id of an item this menu has handed out, or -1.
    int known_id(const MenuItem& item) const {
        if (menu && &item == menu.get())
            return 0;
        // Unlike id_of, this hands out nothing: an item that no host has been told about needs no
        // signal.
        auto it = ids.find(&item);
        if (it == ids.end())
            return -1;
        auto found = items.find(it->second);
        return found != items.end() && found->second.lock().get() == &item ? it->second : -1;
    }

    // Null for an unknown id, for an item that has died, and for id 0 while no menu is set.
    // Callers that accept an empty root have to test for 0 themselves.
    std::shared_ptr<MenuItem> item(int id) const {
        if (id == 0)
            return menu;
        auto it = items.find(id);
        return it == items.end() ? nullptr : it->second.lock();
    }

    GVariant* properties(const MenuItem& item, bool is_root, const std::vector<std::string>& names,
                         std::vector<std::string>* absent = nullptr) const {
        // An empty names list asks for all properties. The absent list is meaningful only in that
        // case, as otherwise a property that was merely not asked for would be listed as removed.
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        std::vector<std::string> present;
        // Also records the name as present, so it may be called only when the value is added right
        // after. That is why tests such as item.icon() stand before it: called first, it would
        // mark a missing icon as present and the host would keep the old one.
        auto wanted = [&](const char* name) {
            if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
                return false;
            }
            present.emplace_back(name);
            return true;
        };
        if (is_root || item.is_container()) {
            if (wanted("children-display")) {
                g_variant_builder_add(&b, "{sv}", "children-display",
                                      g_variant_new_string("submenu"));
            }
        }
        if (!is_root) {
            if (item.predefined_kind() == PredefinedKind::Separator) {
                if (wanted("type")) {
                    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
                }
            } else {
                if (wanted("label")) {
                    g_variant_builder_add(
                        &b, "{sv}", "label",
                        g_variant_new_string(mnemonic_label(item.text()).c_str()));
                }
                if (wanted("enabled")) {
                    g_variant_builder_add(&b, "{sv}", "enabled",
                                          g_variant_new_boolean(item.enabled()));
                }
                if (item.kind() == MenuItemKind::Check) {
                    if (wanted("toggle-type")) {
                        g_variant_builder_add(&b, "{sv}", "toggle-type",
                                              g_variant_new_string("checkmark"));
                    }
                    if (wanted("toggle-state")) {
                        g_variant_builder_add(&b, "{sv}", "toggle-state",
                                              g_variant_new_int32(item.checked() ? 1 : 0));
                    }
                }
                if (item.icon() && wanted("icon-data")) {
                    const auto png = png_of(*item.icon());
                    // The array constructor copies the bytes, so the local vector may go away
                    // afterwards.
                    g_variant_builder_add(
                        &b, "{sv}", "icon-data",
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png.data(), png.size(), 1));
                }
                if (auto accelerator = shown_accelerator(item);
                    accelerator && !item.is_container()) {
                    if (auto chord = key_chord(*accelerator); chord && wanted("shortcut")) {
                        // A shortcut is a list of chords, each a list of names, and one chord is
                        // written here. Control and Shift with F5 gives a single inner list:
                        // Control, Shift, F5.
                        GVariantBuilder keys;
                        g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
                        for (guint mask : {GDK_CONTROL_MASK, GDK_MOD1_MASK, GDK_SHIFT_MASK}) {
                            if (chord->modifiers & mask) {
                                g_variant_builder_add(&keys, "s", modifier_name(mask));
                            }
                        }
                        const char* key = gdk_keyval_name(chord->key);
                        g_variant_builder_add(&keys, "s", key ? key : "");
                        GVariantBuilder chords;
                        g_variant_builder_init(&chords, G_VARIANT_TYPE("aas"));
                        g_variant_builder_add_value(&chords, g_variant_builder_end(&keys));
                        g_variant_builder_add(&b, "{sv}", "shortcut",
                                              g_variant_builder_end(&chords));
                    }
                }
            }
        }
        if (absent) {
            for (const char* name : kOptionalProperties) {
                if (std::find(present.begin(), present.end(), name) == present.end()) {
                    absent->emplace_back(name);
                }
            }
        }
        return g_variant_builder_end(&b);
    }

    // (ia{sv}av) of `item` and, `depth` levels down (-1: all), its children.
    GVariant* layout(const std::shared_ptr<MenuItem>& item, int id, int depth,
                     const std::vector<std::string>& names) {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        // Depth 0 ends the descent, and a negative depth never reaches it. With depth 2 on the
        // root, its children are built with depth 1 and the grandchildren with 0, so grandchildren
        // come with properties but with an empty child list.
        if (item && item->is_container() && depth != 0) {
            for (const auto& child : rendered_items(*item)) {
                // id_of assigns the id here, which is what makes the child known to later calls
                // and to on_change.
                g_variant_builder_add(
                    &children, "v", layout(child, id_of(child), depth < 0 ? -1 : depth - 1, names));
            }
        }
        // GetLayout lets a missing item through only for id 0, so without a menu the host gets a
        // root with no properties and no children.
        GVariant* props =
            item ? properties(*item, id == 0, names) : g_variant_new("a{sv}", nullptr);
        return g_variant_new("(i@a{sv}av)", id, props, &children);
    }

    void emit(const char* signal, GVariant* parameters) {
        if (!connection)
            return;
        // The null destination broadcasts the signal to all listeners on the bus.
        g_dbus_connection_emit_signal(connection.get(), nullptr, path.c_str(), kInterface, signal,
                                      parameters, nullptr);
    }

    void layout_changed(int parent) {
        // Ids of items that are gone are of no more use to anyone.
        std::erase_if(items, [](const auto& entry) { return entry.second.expired(); });
        // Has to follow the erasure above, because it tests against the ids left in items. In the
        // other order the addresses of dead items would stay until the next change.
        std::erase_if(ids, [&](const auto& entry) { return !items.contains(entry.second); });
        // Raised before the signal goes out, so that the announced number is the one a following
        // GetLayout returns.
        ++revision;
        emit("LayoutUpdated", g_variant_new("(ui)", revision, parent));
    }

    void on_change(const MenuItem& item, MenuChange change) {
        // The subscription is made without naming a menu, so items of other menus can turn up
        // here; they have no id and are dropped.
        const int id = known_id(item);
        if (id < 0)
            return;
        if (change == MenuChange::Children) {
            layout_changed(id);
            return;
        }
        if (id == 0)
            return;
        std::vector<std::string> absent;
        // Sends the full property set instead of only what changed. If item 5 loses its icon, the
        // first list holds 5 with its label, enabled state and so on, and the second holds 5 with
        // icon-data among the removed names.
        GVariant* props = properties(item, false, {}, &absent);
        GVariantBuilder updated, removed, names;
        g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
        g_variant_builder_add(&updated, "(i@a{sv})", id, props);
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        for (const auto& name : absent)
            g_variant_builder_add(&names, "s", name.c_str());
        g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
        g_variant_builder_add(&removed, "(i@as)", id, g_variant_builder_end(&names));
        emit("ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &updated, &removed));
    }

    // Runs a host's event on an item; false when the id is unknown.
    bool event(int id, const char* event_id) {
        auto target = item(id);
        if (!target)
            return false;
        // Other events are accepted without effect; returning false would be answered as an
        // unknown id.
        if (std::string_view(event_id) != "clicked")
            return true;
        // A host may act on a layout it fetched earlier, so the model decides at this moment
        // whether the item can be activated. The id is valid, so the event still counts as
        // handled.
        if (id == 0 || target->is_container() || !target->enabled() ||
            target->predefined_kind() == PredefinedKind::Separator) {
            return true;
        }
        // The local shared pointer keeps the item alive even if its handler removes it from the
        // menu.
        target->activate();
        return true;
    }
};

namespace {

using StateBox = WeakBox<DbusMenu::State>;

// The strings are borrowed from the array during the loop and copied into the result, which then
// no longer depends on the variant.
std::vector<std::string> strings_of(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s))
        out.emplace_back(s);
    return out;
}

void unknown_id(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_dbus_error(invocation, kUnknownId, "unknown menu item id");
}

// The answer to a group call: the ids of the entries of its first argument
// that `refused` names (it answers nothing for an entry it accepts).
template <class F>
GVariant* refused_ids(GVariant* parameters, F&& refused) {
    const gtk::GVariantPtr entries(g_variant_get_child_value(parameters, 0));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    GVariantIter iter;
    g_variant_iter_init(&iter, entries.get());
    // The iterator returns a new reference for each value, so it needs an owner that releases it
    // before the next round.
    while (GVariant* raw = g_variant_iter_next_value(&iter)) {
        const gtk::GVariantPtr entry(raw);
        if (const auto id = refused(entry.get()))
            g_variant_builder_add(&errors, "i", *id);
    }
    return g_variant_builder_end(&errors);
}

// GDBus checks the arguments against the introspection data before it calls this, so g_variant_get
// can rely on their types. Each path must answer the invocation exactly once: the host waits for a
// reply, and answering uses the invocation up.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto state = StateBox::lock(data);
    if (!state) {
        unknown_id(invocation);
        return;
    }
    const std::string_view name(method);
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names_raw = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names_raw);
        const gtk::GVariantPtr names_v(names_raw);
        const auto names = strings_of(names_v.get());
        auto item = state->item(parent);
        if (!item && !(parent == 0)) {
            unknown_id(invocation);
            return;
        }
        GVariant* layout = state->layout(item, parent, depth, names);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", state->revision, layout));
    } else if (name == "GetGroupProperties") {
        GVariant* ids_raw = nullptr;
        GVariant* names_raw = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids_raw, &names_raw);
        const gtk::GVariantPtr ids_v(ids_raw), names_v(names_raw);
        const auto names = strings_of(names_v.get());
        std::vector<int> ids;
        GVariantIter iter;
        g_variant_iter_init(&iter, ids_v.get());
        gint32 id = 0;
        while (g_variant_iter_next(&iter, "i", &id))
            ids.push_back(id);
        if (ids.empty()) {
            // An empty list asks for every item handed out so far.
            for (const auto& [known, weak] : state->items) {
                if (!weak.expired())
                    ids.push_back(known);
            }
        }
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
        // Ids that lead to no item are left out of the answer instead of failing the whole call.
        for (int i : ids) {
            if (auto item = state->item(i)) {
                g_variant_builder_add(&b, "(i@a{sv})", i, state->properties(*item, i == 0, names));
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &b));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        auto item = state->item(id);
        if (!item) {
            unknown_id(invocation);
            return;
        }
        // properties() returns a floating variant while the smart pointer releases a full
        // reference, so it is sunk first. A known name that the item lacks, such as shortcut
        // without an accelerator, gives an empty dictionary and ends as an unknown property below.
        const gtk::GVariantPtr props(
            g_variant_ref_sink(state->properties(*item, id == 0, {property})));
        const gtk::GVariantPtr value(g_variant_lookup_value(props.get(), property, nullptr));
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "com.canonical.dbusmenu.Error.UnknownProperty", "unknown property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
        if (!state->event(id, event_id)) {
            unknown_id(invocation);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "EventGroup") {
        // One unknown id does not stop the rest. For clicks on 4, 99 and 5 where only 99 is
        // unknown, 4 and 5 are handled and the reply lists 99.
        GVariant* errors = refused_ids(parameters, [&](GVariant* entry) -> std::optional<gint32> {
            gint32 id = 0;
            const gchar* event_id = nullptr;
            g_variant_get(entry, "(i&svu)", &id, &event_id, nullptr, nullptr);
            return state->event(id, event_id) ? std::nullopt : std::optional(id);
        });
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", errors));
    } else if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (!state->item(id) && id != 0) {
            unknown_id(invocation);
            return;
        }
        // The exported layout is always current; nothing to refresh.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        GVariant* errors = refused_ids(parameters, [&](GVariant* entry) -> std::optional<gint32> {
            const gint32 id = g_variant_get_int32(entry);
            return state->item(id) || id == 0 ? std::nullopt : std::optional(id);
        });
        // The first list would name items whose layout needs a refresh and stays empty for the
        // same reason as in AboutToShow.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr), errors));
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    }
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError** error, gpointer) {
    const std::string_view name(property);
    if (name == "Version")
        return g_variant_new_uint32(3);
    if (name == "TextDirection")
        return g_variant_new_string("ltr");
    if (name == "Status")
        return g_variant_new_string("normal");
    if (name == "IconThemePath")
        return g_variant_new_strv(nullptr, 0);
    // GDBus expects a null result to come with the error set.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s",
                property);
    return nullptr;
}

// The null entry is the setter, as the exported properties can only be read.
const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};

}  // namespace

DbusMenu::DbusMenu(std::shared_ptr<State> state) : m_state(std::move(state)) {}

// Subscribes to model changes only once the registration has succeeded. The menu is still null
// then, so hosts see an empty root until set_menu is called.
Result<std::unique_ptr<DbusMenu>> DbusMenu::export_on(GDBusConnection* connection,
                                                      const char* path) {
    auto state = std::make_shared<State>();
    state->connection = GObjectPtr<GDBusConnection>::retain(connection);
    state->path = path;
    GError* raw = nullptr;
    state->registration = g_dbus_connection_register_object(
        connection, path, g_dbus_node_info_lookup_interface(introspection(), kInterface), &kVTable,
        StateBox::make(state), [](gpointer p) { StateBox::destroy(p); }, &raw);
    if (state->registration == 0) {
        GErrorPtr error(raw);
        return fail(std::string("cannot export the menu: ") +
                    (error ? error->message : "unknown error"));
    }
    // A strong pointer in the callback would close a cycle from the state through its subscription
    // back to the state, which would then never be freed.
    std::weak_ptr<State> weak = state;
    state->subscription =
        std::make_unique<MenuChangeSubscription>([weak](const MenuItem& item, MenuChange change) {
            if (auto s = weak.lock())
                s->on_change(item, change);
        });
    return std::unique_ptr<DbusMenu>(new DbusMenu(std::move(state)));
}

// The subscription goes first so that no further change is signalled, then the object leaves the
// bus. The state may live a little longer when a click handler destroys this object during the
// call.
DbusMenu::~DbusMenu() {
    m_state->subscription.reset();
    if (m_state->registration) {
        g_dbus_connection_unregister_object(m_state->connection.get(), m_state->registration);
    }
}

void DbusMenu::set_menu(std::shared_ptr<MenuItem> menu) {
    // The new menu has to be in place before the signal, since hosts respond by fetching the
    // layout. Letting go of the old tree first also allows layout_changed to drop the ids of items
    // that died with it.
    m_state->menu = std::move(menu);
    m_state->layout_changed(0);
}

}  // namespace lv::platform::gtk
