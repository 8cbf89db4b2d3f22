#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace lv::test {

using namespace std::chrono_literals;

// A session bus of the test's own that answers every call at once except a
// request for a name, which it holds until the test lets it through: a bus
// that is slow to answer exactly there. The real dbus-daemon always answers,
// so this speaks the bus's side of the protocol itself, over a real Unix
// socket: Hello gives a unique name; AddMatch and RemoveMatch succeed;
// GetNameOwner finds no owner; calls to any other peer fail as an unknown
// service. It serves on a thread of its own until it goes away.
class StubBus {
  public:
    StubBus();
    ~StubBus();
    StubBus(const StubBus&) = delete;
    StubBus& operator=(const StubBus&) = delete;

    const std::string& address() const;
    // Waits until a name request is being held; false at the deadline.
    bool wait_for_held_name_request(std::chrono::milliseconds deadline = 60s);
    // Grants the held name requests and answers later ones at once.
    void answer_name_requests();

    struct State;

  private:
    std::shared_ptr<State> m_state;
};

}  // namespace lv::test
