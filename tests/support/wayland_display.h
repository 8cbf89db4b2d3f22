#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace lv::test {

// A headless Wayland compositor (weston's headless backend, with its desktop
// shell) in a runtime directory of its own. It has no input devices. Nothing
// changes in this process; env() is what a program needs to run under it
// with GTK's Wayland backend. Ended, with its helpers, with the object.
class WaylandDisplay {
  public:
    // Throws when the compositor does not come up.
    WaylandDisplay();
    ~WaylandDisplay();
    WaylandDisplay(const WaylandDisplay&) = delete;
    WaylandDisplay& operator=(const WaylandDisplay&) = delete;

    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR, GDK_BACKEND=wayland and an empty
    // DISPLAY, so that nothing falls back to the X server.
    std::map<std::string, std::string> env() const;
    // Puts env() into this process's environment, for a toolkit not yet
    // started in it.
    void use_for_this_process() const;
    int pid() const { return m_compositor->pid(); }

  private:
    std::string m_dir;
    std::string m_socket;
    std::unique_ptr<ChildProcess> m_compositor;
};

}  // namespace lv::test
