/*
 * Queries and drives an X server for tests. Reads go through short-lived connections of their own,
 * registered in a shared set so that the process-wide error handler can tell them from other
 * connections. Requests to the window manager go out as client messages to the root window, while
 * keyboard and pointer input is produced by running xdotool. A recorder thread listens on the root
 * window for such client messages and hands copies to the test. Window manager requests take
 * effect asynchronously, so callers poll for the result.
 */
#include "tests/support/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

namespace lv::test::x11 {
namespace {

// Connections of the test support, on which errors are expected: a window
// queried here may go away between two requests. Xlib's default handler
// would end the test program; errors on other connections (the in-process
// shell's toolkit) still go to the handler that was there before.
std::mutex g_tolerant_mutex;
// A multiset, because an address can be listed twice for a moment: Xlib may reuse a closed
// display's memory for a new one before the old entry is erased.
std::multiset<Display*> g_tolerant;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
    {
        // The lock covers the lookup only, so the previous handler runs without it.
        std::lock_guard lock(g_tolerant_mutex);
        if (g_tolerant.contains(display))
            return 0;
    }
    return g_previous_handler ? g_previous_handler(display, error) : 0;
}

// Opens on construction and closes at the end of the scope. The display is null when no server can
// be reached.
struct Connection {
    Display* display = open_tolerant_display();
    ~Connection() { close_tolerant_display(display); }
    Atom atom(const char* name) const { return XInternAtom(display, name, False); }
    Window root() const { return DefaultRootWindow(display); }
};

// Reads a property made of 32-bit items, such as windows, atoms or cardinals. Xlib hands these
// over as an array of unsigned long, even where long has 64 bits, hence the cast. At most 4096
// items are read; a property that is missing or of another type gives an empty vector.
std::vector<unsigned long> property(Connection& c, Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(c.display, w, c.atom(name), 0, 4096, False, type, &actual, &format,
                           &items, &after, &data) == Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + items);
    }
    if (data)
        XFree(data);
    return out;
}

// Builds a request in the form EWMH sets out: the event names the window concerned but is sent to
// the root, with the two substructure masks through which the window manager receives it.
// RootMessages selects one of these masks and so sees it as well. At most five values fit, and the
// rest stay zero.
void client_message(Connection& c, Window w, const char* type, std::vector<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = c.atom(type);
    event.xclient.format = 32;
    for (size_t i = 0; i < data.size() && i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent(c.display, c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(c.display);
}

// Blocks until the shell command has ended, so consecutive input calls keep their order.
int run(const std::string& command) {
    return std::system(command.c_str());
}

}  // namespace

Display* open_tolerant_display() {
    static std::once_flag installed;
    // The handler belongs to the whole process and is installed once. A second installation would
    // get on_x_error back as the previous handler, which would then call itself without end.
    std::call_once(installed, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
    Display* display = XOpenDisplay(nullptr);
    if (display) {
        std::lock_guard lock(g_tolerant_mutex);
        g_tolerant.insert(display);
    }
    return display;
}

void close_tolerant_display(Display* display) {
    if (!display)
        return;
    // Closing may still deliver errors of earlier requests, so the display stays registered until
    // that is done.
    XCloseDisplay(display);
    // Another thread may have opened a connection at the same address since.
    std::lock_guard lock(g_tolerant_mutex);
    // Erasing by iterator removes a single entry; erasing by value would also drop a new
    // connection at the same address.
    g_tolerant.erase(g_tolerant.find(display));
}

std::vector<WindowId> client_windows() {
    Connection c;
    if (!c.display)
        return {};
    return property(c, c.root(), "_NET_CLIENT_LIST", XA_WINDOW);
}

std::string title(WindowId window) {
    Connection c;
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string out;
    // The length is counted in 32-bit units, so 1024 allows titles of up to 4096 bytes.
    if (XGetWindowProperty(c.display, window, c.atom("_NET_WM_NAME"), 0, 1024, False,
                           c.atom("UTF8_STRING"), &actual, &format, &items, &after,
                           &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), items);
    }
    if (data)
        XFree(data);
    return out;
}

int pid_of(WindowId window) {
    Connection c;
    auto values = property(c, window, "_NET_WM_PID", XA_CARDINAL);
    // -1 stands for a window that does not state its process.
    return values.empty() ? -1 : static_cast<int>(values[0]);
}

std::optional<WindowId> wait_for_window(int pid, const std::string& window_title,
                                        std::chrono::milliseconds deadline) {
    std::optional<WindowId> found;
    eventually(
        [&] {
            for (auto w : client_windows()) {
                // A negative pid matches windows of any process. The title must match exactly, and
                // the first match in the client list wins.
                if ((pid < 0 || pid_of(w) == pid) && title(w) == window_title) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        deadline);
    return found;
}

Geometry geometry(WindowId window) {
    Connection c;
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    Geometry g;
    if (XGetGeometry(c.display, window, &root, &x, &y, &width, &height, &border, &depth)) {
        Window child;
        // XGetGeometry reports a position relative to the parent, which is often the window
        // manager's frame. Translating the window's own corner (0, 0) gives root coordinates
        // instead. If the window is gone, the result stays all zero.
        XTranslateCoordinates(c.display, window, root, 0, 0, &g.x, &g.y, &child);
        g.width = static_cast<int>(width);
        g.height = static_cast<int>(height);
    }
    return g;
}

std::optional<std::pair<int, int>> min_size(WindowId window) {
    Connection c;
    XSizeHints hints{};
    long supplied = 0;
    // The hints may exist without a minimum size, so the flag decides whether the two fields mean
    // anything.
    if (!XGetWMNormalHints(c.display, window, &hints, &supplied) || !(hints.flags & PMinSize)) {
        return std::nullopt;
    }
    return std::pair{hints.min_width, hints.min_height};
}

bool is_viewable(WindowId window) {
    Connection c;
    XWindowAttributes attributes{};
    // IsViewable requires the ancestors to be mapped too, not just the window.
    return XGetWindowAttributes(c.display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

std::vector<std::string> net_wm_state(WindowId window) {
    Connection c;
    std::vector<std::string> names;
    for (auto atom : property(c, window, "_NET_WM_STATE", XA_ATOM)) {
        if (char* name = XGetAtomName(c.display, atom)) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

bool is_minimized(WindowId window) {
    for (const auto& s : net_wm_state(window)) {
        if (s == "_NET_WM_STATE_HIDDEN")
            return true;
    }
    return false;
}

WindowId active_window() {
    Connection c;
    auto values = property(c, c.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // 0 means that no window is active.
    return values.empty() ? 0 : values[0];
}

std::string text_property(WindowId window, const std::string& name) {
    Connection c;
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string out;
    // Accepts whatever type the property has, as long as it consists of bytes.
    if (XGetWindowProperty(c.display, window, c.atom(name.c_str()), 0, 4096, False, AnyPropertyType,
                           &actual, &format, &items, &after, &data) == Success &&
        data && format == 8) {
        out.assign(reinterpret_cast<const char*>(data), items);
    }
    if (data)
        XFree(data);
    return out;
}

void minimize(WindowId window) {
    Connection c;
    // Xlib sends this as a WM_CHANGE_STATE client message to the root window.
    XIconifyWindow(c.display, window, DefaultScreen(c.display));
    XFlush(c.display);
}

void activate(WindowId window) {
    Connection c;
    // The leading 2 is the EWMH source indication for a pager, that is, a direct user action;
    // window managers may treat requests from ordinary applications more strictly.
    client_message(c, window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
}

void request_close(WindowId window) {
    Connection c;
    // Here the timestamp comes first and the source indication second, the reverse of the
    // activation message.
    client_message(c, window, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
}

void key(const std::string& keys) {
    run("xdotool key --clearmodifiers " + keys);
}

void type_text(const std::string& text) {
    run("xdotool type --delay 5 '" + text + "'");
}

void click(int x, int y, int button) {
    // One xdotool command does both steps in order, so the pointer is in place before the button
    // goes down.
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
        std::to_string(button));
}

void click_repeatedly(int x, int y, int count, int delay_ms) {
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
        std::to_string(count) + " --delay " + std::to_string(delay_ms) + " 1");
}

void mouse_down(int x, int y, int button) {
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown " +
        std::to_string(button));
}

void mouse_move(int x, int y) {
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
}

std::pair<int, int> pointer_position() {
    Connection c;
    Window root = 0, child = 0;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    // Xlib wants a place for each result, though only the root coordinates are used.
    XQueryPointer(c.display, c.root(), &root, &child, &x, &y, &window_x, &window_y, &mask);
    return {x, y};
}

void mouse_up(int button) {
    run("xdotool mouseup " + std::to_string(button));
}

// Shared between the recorder thread and the owner: the mutex guards the list, and the two flags
// are atomic so they can be read without it.
struct RootMessages::State {
    std::mutex mutex;
    std::vector<Message> messages;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
};

RootMessages::RootMessages() : m_state(std::make_shared<State>()) {
    m_thread = std::thread([state = m_state] {
        Connection c;  // used by this thread only
        if (!c.display) {
            // Reported even without a display, so that the constructor does not wait out its
            // deadline; the list then stays empty.
            state->ready = true;
            return;
        }
        XSelectInput(c.display, c.root(), SubstructureNotifyMask);
        // The round trip makes sure the server has processed the selection before ready is set, so
        // requests sent after the constructor sees the flag are not missed.
        XSync(c.display, False);
        state->ready = true;
        auto name_of = [&](long atom) {
            std::string name;
            if (char* text = atom ? XGetAtomName(c.display, static_cast<Atom>(atom)) : nullptr) {
                name = text;
                XFree(text);
            }
            return name;
        };
        pollfd p{ConnectionNumber(c.display), POLLIN, 0};
        while (!state->stop) {
            // The queue is emptied before polling, because Xlib may already have read events off
            // the socket, for instance while waiting for an atom's name, and poll would not report
            // those.
            while (XPending(c.display)) {
                XEvent event;
                XNextEvent(c.display, &event);
                if (event.type != ClientMessage || event.xclient.format != 32)
                    continue;
                Message m;
                m.window = event.xclient.window;
                m.type = name_of(static_cast<long>(event.xclient.message_type));
                m.first = event.xclient.data.l[0];
                if (m.type == "_NET_WM_STATE") {
                    // One _NET_WM_STATE request can change two states, as maximising does with its
                    // horizontal and vertical atoms. A zero slot is unused and skipped.
                    for (int i : {1, 2}) {
                        if (event.xclient.data.l[i])
                            m.atoms.push_back(name_of(event.xclient.data.l[i]));
                    }
                }
                // Taken only after the names are resolved, so that messages() does not wait on
                // round trips to the server.
                std::lock_guard lock(state->mutex);
                state->messages.push_back(std::move(m));
            }
            // Returns early when data arrives; otherwise the 20 ms limit lets the loop notice
            // stop.
            poll(&p, 1, 20);
        }
    });
    eventually([&] { return m_state->ready.load(); });
}

RootMessages::~RootMessages() {
    // The flag must be set before the join, or the thread would keep looping.
    m_state->stop = true;
    m_thread.join();
}

std::vector<RootMessages::Message> RootMessages::messages() {
    std::lock_guard lock(m_state->mutex);
    // Returns a copy made under the lock, so the caller can go through it while recording
    // continues.
    return m_state->messages;
}

bool screenshot(const std::string& path) {
    // True when the import command exits with status 0; its error output is discarded.
    return run("import -window root '" + path + "' 2>/dev/null") == 0;
}

}  // namespace lv::test::x11
