#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace lv::test {

using namespace std::chrono_literals;

// An XEmbed system tray written for the tests, as older desktops have: it
// owns the tray selection of screen 0 on $DISPLAY, docks the icons that ask
// for it in a small window at the top-left corner of the screen, and serves
// the X connection on a thread of its own.
class TestXEmbedTray {
  public:
    // Throws when the tray selection cannot be had.
    TestXEmbedTray();
    ~TestXEmbedTray();
    TestXEmbedTray(const TestXEmbedTray&) = delete;
    TestXEmbedTray& operator=(const TestXEmbedTray&) = delete;

    struct Point {
        int x = 0;
        int y = 0;
    };
    // Waits until an icon has docked; the centre of its place on the screen.
    std::optional<Point> wait_for_icon(std::chrono::milliseconds deadline = 30s);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace lv::test
