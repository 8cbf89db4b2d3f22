#include "bridge/page_hub.h"

#include "bridge/shell.h"
#include "platform/event_loop.h"

namespace lv::bridge {

bool PageHub::evaluate(const std::string& label, std::string script) {
    // Always through the queue, so that scripts for one page keep the order
    // in which they were posted, from whichever thread.
    return platform::EventLoop::post([this, label, script = std::move(script)] {
        if (auto* window = m_shell.window(label)) (void)window->evaluate_script(script);
    });
}

uint32_t PageHub::store_channel_data(const std::string& label, Body body) {
    std::lock_guard lock(m_mutex);
    const uint32_t id = m_next_data_id++;
    m_channel_data.insert_or_assign(id, Stored{label, std::move(body)});
    return id;
}

std::optional<Body> PageHub::take_channel_data(uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_channel_data.find(id);
    if (it == m_channel_data.end()) return std::nullopt;
    Body body = std::move(it->second.body);
    m_channel_data.erase(it);
    return body;
}

void PageHub::forget_webview(const std::string& label) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_channel_data, [&](const auto& entry) { return entry.second.label == label; });
}

size_t PageHub::queued_channel_data() const {
    std::lock_guard lock(m_mutex);
    return m_channel_data.size();
}

}  // namespace lv::bridge
