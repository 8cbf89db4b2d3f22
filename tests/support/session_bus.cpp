#include "tests/support/session_bus.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lv::test {
namespace {

// A session bus that starts no services: the engine asks the bus for the
// accessibility bus, whose launcher and registry would otherwise be started
// by the bus and outlive the test (and share a socket under the home
// directory with every other test). Tests run every peer they need
// themselves.
std::string configuration(const std::string& dir) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=)" +
           dir + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

SessionBus::SessionBus() {
    char dir[] = "/tmp/lv-bus-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("cannot make a directory for the session bus");
    m_dir = dir;
    const std::string config = m_dir + "/session.conf";
    std::ofstream(config) << configuration(m_dir);
    m_daemon = std::make_unique<ChildProcess>(ChildProcess::Options{
        .args = {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"},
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
