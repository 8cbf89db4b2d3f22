#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

namespace lv::platform::gtk {

// Records whether a tray host shows the tray icon `tray` now; what
// any_tray_icon_shown() answers from. Main thread only.
void set_tray_shown(const void* tray, bool shown);
// Takes a tray icon that goes away out of the record without reporting a
// change to the presence handler.
void forget_tray(const void* tray);

// Follows whether the StatusNotifierWatcher on `bus` has a host that shows
// the items registered with it: a watcher alone (a desktop whose panel has no
// tray) shows nothing. Reports each answer of the watcher, the first one
// included, to `changed`, on the main thread.
class StatusNotifierHostWatch {
  public:
    StatusNotifierHostWatch(GDBusConnection* bus, std::function<void(bool)> changed);
    ~StatusNotifierHostWatch();
    StatusNotifierHostWatch(const StatusNotifierHostWatch&) = delete;
    StatusNotifierHostWatch& operator=(const StatusNotifierHostWatch&) = delete;

    // Asks the watcher again (after it appeared, say).
    void query();

    struct State;

  private:
    std::shared_ptr<State> m_state;
};

}  // namespace lv::platform::gtk
