#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lv::test {

// A private X server (Xvfb) with a window manager, so that tests get real
// focus, stacking, minimising and closing. Sets DISPLAY for this process and
// every child it starts.
class VirtualDisplay {
  public:
    struct Options {
        int width = 1920;
        int height = 1080;
        bool window_manager = true;
    };
    static std::unique_ptr<VirtualDisplay> start(Options options);
    static std::unique_ptr<VirtualDisplay> start() { return start(Options{}); }
    ~VirtualDisplay();

    const std::string& name() const { return m_name; }
    // The X server's and window manager's processes.
    std::vector<int> pids() const;

  private:
    VirtualDisplay() = default;
    int m_xvfb = -1;
    int m_wm = -1;
    std::string m_name;
};

}  // namespace lv::test
