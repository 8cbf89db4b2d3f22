#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/channel.h"

namespace lv::bridge {

class Windows;

// The shell's way into its pages: evaluates scripts in a webview's page, in
// posting order, and keeps channel messages too large to travel in a script
// until the page fetches them (or its webview goes away).
class PageHub final : public PageDelivery {
  public:
    explicit PageHub(Windows& windows) : m_windows(windows) {}

    bool evaluate(const std::string& label, std::string script) override;
    uint32_t store_channel_data(const std::string& label, Body body) override;
    uint64_t page_generation(const std::string& label) const override;

    // Takes the message out of the queue; nothing when it is not (or no
    // longer) there, or was queued for another webview than `label`.
    std::optional<Body> take_channel_data(uint32_t id, const std::string& label);
    // The page of webview `label` is gone: drops its queued scripts and its
    // channel data, and ends the channels made for it.
    void forget_webview(const std::string& label);
    size_t queued_channel_data() const;

  private:
    struct Stored {
        std::string label;
        Body body;
    };
    void flush();

    Windows& m_windows;
    std::mutex m_scripts_mutex;
    std::vector<std::pair<std::string, std::string>> m_scripts;  // label, script
    bool m_flush_posted = false;
    mutable std::mutex m_mutex;
    uint32_t m_next_data_id = 0;
    std::map<uint32_t, Stored> m_channel_data;
    std::map<std::string, uint64_t, std::less<>> m_generations;
};

}  // namespace lv::bridge
