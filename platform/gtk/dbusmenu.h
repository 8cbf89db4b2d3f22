#pragma once

#include <gio/gio.h>

#include <memory>

#include "base/error.h"
#include "platform/menu.h"

namespace lv::platform::gtk {

// Exports a menu model over the dbusmenu protocol (com.canonical.dbusmenu,
// version 3), as tray hosts read it: the layout with integer item ids (0 is
// the menu itself), item properties, and "clicked" events that activate the
// model's item. Model changes are announced to the host with LayoutUpdated
// and ItemsPropertiesUpdated. Main thread.
class DbusMenu {
  public:
    // Registers the object at `path` on `connection`.
    static Result<std::unique_ptr<DbusMenu>> export_on(GDBusConnection* connection,
                                                       const char* path);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Null exports an empty menu.
    void set_menu(std::shared_ptr<MenuItem> menu);

    struct State;

  private:
    explicit DbusMenu(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace lv::platform::gtk
