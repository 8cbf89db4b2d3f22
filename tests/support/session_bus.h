#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace lv::test {

// A private D-Bus session bus: a real dbus-daemon whose socket lives in a
// temporary directory of its own, stopped and removed with the object.
class SessionBus {
  public:
    // Throws when the daemon does not start.
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return m_address; }
    int pid() const { return m_daemon->pid(); }
    // Makes it the session bus of this process and of every child it starts.
    void use_for_this_process() const;

  private:
    std::string m_dir;
    std::string m_address;
    std::unique_ptr<ChildProcess> m_daemon;
};

}  // namespace lv::test
