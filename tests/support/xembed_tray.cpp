/*
 * Claims the tray selection of screen 0 for a small window, answers dock requests on a background
 * thread and lets a test wait for the first icon. The constructor finishes its own Xlib calls
 * before it starts the thread; from then until the destructor has joined it, only that thread uses
 * the display connection. The two sides share the docked flag, guarded by the mutex, and a pipe
 * whose one byte ends the loop.
 */
#include "tests/support/xembed_tray.h"

#include "tests/support/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lv::test {
namespace {

constexpr int kTrayX = 0;
constexpr int kTrayY = 0;
// The tray window is 2 * 8 + 24 = 40 pixels on a side, so an icon sits in it with an 8-pixel
// margin.
constexpr int kIconOffset = 8;
constexpr int kIconSize = 24;
constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;

}  // namespace

struct TestXEmbedTray::Impl {
    Display* display = nullptr;
    ::Window tray = 0;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex and never reset: once one icon has docked, later waits return at once.
    bool docked = false;

    Atom atom(const char* name) const { return XInternAtom(display, name, False); }

    void dock(::Window icon) {
        XSelectInput(display, icon, StructureNotifyMask);
        XReparentWindow(display, icon, tray, kIconOffset, kIconOffset);
        XResizeWindow(display, icon, kIconSize, kIconSize);
        XEvent notify{};
        notify.xclient.type = ClientMessage;
        notify.xclient.window = icon;
        notify.xclient.message_type = atom("_XEMBED");
        notify.xclient.format = 32;
        notify.xclient.data.l[0] = CurrentTime;
        notify.xclient.data.l[1] = kEmbeddedNotify;
        // The fields left out stay zero from the initialisation of the event.
        notify.xclient.data.l[3] = static_cast<long>(tray);
        XSendEvent(display, icon, False, NoEventMask, &notify);
        XMapRaised(display, icon);
        // The requests must leave Xlib's buffer before docked is set, or a waiter could act on an
        // icon the server has not been told to map.
        XFlush(display);
        std::lock_guard lock(mutex);
        docked = true;
        changed.notify_all();
    }

    void serve() {
        const Atom opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            // Empties Xlib's own queue before sleeping: poll sees only the socket, so an event
            // already read into the queue would not wake it.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == opcode &&
                    event.xclient.data.l[1] == kRequestDock) {
                    dock(static_cast<::Window>(event.xclient.data.l[2]));
                }
            }
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return;
        }
    }
};

TestXEmbedTray::TestXEmbedTray() : m_impl(std::make_unique<Impl>()) {
    auto& i = *m_impl;
    i.display = x11::open_tolerant_display();
    if (!i.display)
        throw std::runtime_error("cannot open the display");
    const ::Window root = DefaultRootWindow(i.display);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving the tray; wait_for_icon computes its answer from the
    // fixed position.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(i.display, DefaultScreen(i.display));
    i.tray = XCreateWindow(i.display, root, kTrayX, kTrayY, 2 * kIconOffset + kIconSize,
                           2 * kIconOffset + kIconSize, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Xlib takes format 32 data as an array of long, even where a long has 64 bits.
    long horizontal = 0;
    XChangeProperty(i.display, i.tray, i.atom("_NET_SYSTEM_TRAY_ORIENTATION"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&horizontal), 1);
    XMapRaised(i.display, i.tray);

    const Atom selection = i.atom("_NET_SYSTEM_TRAY_S0");
    XSetSelectionOwner(i.display, selection, i.tray, CurrentTime);
    if (XGetSelectionOwner(i.display, selection) != i.tray) {
        x11::close_tolerant_display(i.display);
        throw std::runtime_error("another system tray runs");
    }
    // Tells icons that started before us that a tray is there now.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = i.atom("MANAGER");
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(i.tray);
    XSendEvent(i.display, root, False, StructureNotifyMask, &manager);
    XFlush(i.display);

    if (pipe(i.wake) != 0)
        throw std::runtime_error("pipe failed");
    // Comes last, since the thread takes over the connection. The captured reference stays valid
    // because Impl lives on the heap until the destructor has joined.
    i.thread = std::thread([&i] { i.serve(); });
}

TestXEmbedTray::~TestXEmbedTray() {
    auto& i = *m_impl;
    (void)!write(i.wake[1], "x", 1);
    // The thread polls the pipe and uses the display, so both may go only after it has ended.
    i.thread.join();
    close(i.wake[0]);
    close(i.wake[1]);
    XDestroyWindow(i.display, i.tray);
    x11::close_tolerant_display(i.display);
}

std::optional<TestXEmbedTray::Point> TestXEmbedTray::wait_for_icon(
    std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_impl->mutex);
    // The predicate covers an icon that docked before this call as well as spurious wake-ups.
    if (!m_impl->changed.wait_for(lock, deadline, [&] { return m_impl->docked; })) {
        return std::nullopt;
    }
    // With the constants above each coordinate is 0 + 8 + 12 = 20.
    return Point{kTrayX + kIconOffset + kIconSize / 2, kTrayY + kIconOffset + kIconSize / 2};
}

}  // namespace lv::test
