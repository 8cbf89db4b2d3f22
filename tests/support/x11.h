#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace lv::test::x11 {

using namespace std::chrono_literals;

using WindowId = unsigned long;

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A connection to $DISPLAY on which X errors (a window that went away between
// two requests) are ignored instead of ending the test program.
_XDisplay* open_tolerant_display();
void close_tolerant_display(_XDisplay* display);

// Reads the X server of $DISPLAY the way the window manager and a user see it.
// Every query opens its own connection, so any thread may call them.

// The managed client windows (the window manager's client list).
std::vector<WindowId> client_windows();
// The client window of process `pid` titled `title`; waits for it to appear.
std::optional<WindowId> wait_for_window(int pid, const std::string& title,
                                        std::chrono::milliseconds deadline = 30s);
std::string title(WindowId window);
int pid_of(WindowId window);
// Client area geometry in root coordinates.
Geometry geometry(WindowId window);
// WM_NORMAL_HINTS minimum size, if set.
std::optional<std::pair<int, int>> min_size(WindowId window);
bool is_viewable(WindowId window);
// Minimised: the window manager marked it hidden.
bool is_minimized(WindowId window);
WindowId active_window();
std::vector<std::string> net_wm_state(WindowId window);
// A text property (UTF8_STRING or STRING) of the window; empty when unset.
std::string text_property(WindowId window, const std::string& name);

// Asks the window manager to minimise / activate the window, and sends the
// window manager's close request (WM_DELETE_WINDOW).
void minimize(WindowId window);
void activate(WindowId window);
void request_close(WindowId window);
// Types keys into the focused window (xdotool syntax: "ctrl+w").
void key(const std::string& keys);
void type_text(const std::string& text);
// Clicks at root coordinates with the given button (1 left).
void click(int x, int y, int button = 1);
// `count` clicks of the first button at one place, `delay_ms` apart, sent at once.
void click_repeatedly(int x, int y, int count, int delay_ms);
// Presses, moves and releases the pointer at root coordinates, for drags.
void mouse_down(int x, int y, int button = 1);
void mouse_move(int x, int y);
// Where the pointer is, in root coordinates.
std::pair<int, int> pointer_position();
void mouse_up(int button = 1);
// Saves a screenshot of the whole screen as PNG.
bool screenshot(const std::string& path);

// Records the requests that clients send to the window manager as client
// messages to the root window (_NET_WM_STATE, WM_CHANGE_STATE, ...), in the
// order the X server delivers them, from construction on.
class RootMessages {
  public:
    struct Message {
        WindowId window = 0;
        std::string type;                // "_NET_WM_STATE"
        long first = 0;                  // data.l[0]: the action, or the state asked for
        std::vector<std::string> atoms;  // data.l[1] and data.l[2] as atom names, when set
    };
    RootMessages();
    ~RootMessages();
    RootMessages(const RootMessages&) = delete;
    RootMessages& operator=(const RootMessages&) = delete;

    std::vector<Message> messages();

  private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// Waits until `predicate` holds, checking it again every 20 ms; false at the
// deadline. X state changes asynchronously in the server, so there is no
// event to wait on from another process.
template <class P>
bool eventually(P predicate, std::chrono::milliseconds deadline = 20s);

}  // namespace lv::test::x11

#include <thread>

template <class P>
bool lv::test::x11::eventually(P predicate, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
