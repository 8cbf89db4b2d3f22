#include "tests/support/session_bus.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace lv::test {

SessionBus::SessionBus() {
    char dir[] = "/tmp/lv-bus-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("cannot make a directory for the session bus");
    m_dir = dir;
    m_daemon = std::make_unique<ChildProcess>(ChildProcess::Options{
        .args = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address",
                 "--address=unix:dir=" + m_dir},
    });
    if (!m_daemon->wait_for_stdout("\n", 30s)) {
        throw std::runtime_error("dbus-daemon did not start: " + m_daemon->stderr_text());
    }
    m_address = m_daemon->stdout_text();
    m_address.erase(m_address.find('\n'));
}

SessionBus::~SessionBus() {
    m_daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

void SessionBus::use_for_this_process() const {
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
}

}  // namespace lv::test
