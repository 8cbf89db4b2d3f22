#include "bridge/page_hub.h"

#include <algorithm>

#include "bridge/runtime.h"
#include "platform/event_loop.h"

namespace lv::bridge {

bool PageHub::evaluate(const std::string& label, std::string script) {
    // Always through the queue, so that scripts for one page keep the order in
    // which they were posted, from whichever thread. Scripts that pile up
    // before the main thread gets to them go to the page in one evaluation:
    // each evaluation is a round trip to the web process.
    std::lock_guard lock(m_scripts_mutex);
    m_scripts.emplace_back(label, std::move(script));
    if (m_flush_posted)
        return true;
    m_flush_posted = platform::EventLoop::post([this] { flush(); });
    if (!m_flush_posted)
        m_scripts.clear();
    return m_flush_posted;
}

void PageHub::flush() {
    std::vector<std::pair<std::string, std::string>> scripts;
    {
        std::lock_guard lock(m_scripts_mutex);
        scripts.swap(m_scripts);
        m_flush_posted = false;
    }
    if (scripts.size() == 1) {
        if (auto* window = m_windows.find(scripts[0].first))
            (void)window->webview().evaluate_script(scripts[0].second);
        return;
    }
    // One batch per page, in posting order; a script that throws does not
    // keep the ones after it from running.
    std::vector<std::pair<std::string, std::string>> batches;
    for (auto& [label, script] : scripts) {
        auto it = std::find_if(batches.begin(), batches.end(),
                               [&](const auto& b) { return b.first == label; });
        if (it == batches.end())
            it = batches.insert(batches.end(), {label, {}});
        it->second += "try { ";
        it->second += script;
        it->second += "\n} catch (e) { console.error(e) }\n";
    }
    for (const auto& [label, batch] : batches) {
        if (auto* window = m_windows.find(label))
            (void)window->webview().evaluate_script(batch);
    }
}

uint32_t PageHub::store_channel_data(const std::string& label, Body body) {
    std::lock_guard lock(m_mutex);
    const uint32_t id = m_next_data_id++;
    m_channel_data.insert_or_assign(id, Stored{label, std::move(body)});
    return id;
}

std::optional<Body> PageHub::take_channel_data(uint32_t id, const std::string& label) {
    std::lock_guard lock(m_mutex);
    auto it = m_channel_data.find(id);
    // Ids count up from 0, so any page could name another webview's data;
    // for that page the entry does not exist.
    if (it == m_channel_data.end() || it->second.label != label)
        return std::nullopt;
    Body body = std::move(it->second.body);
    m_channel_data.erase(it);
    return body;
}

void PageHub::forget_webview(const std::string& label) {
    {
        std::lock_guard lock(m_scripts_mutex);
        std::erase_if(m_scripts, [&](const auto& entry) { return entry.first == label; });
    }
    std::lock_guard lock(m_mutex);
    std::erase_if(m_channel_data, [&](const auto& entry) { return entry.second.label == label; });
    ++m_generations[label];
}

uint64_t PageHub::page_generation(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    auto it = m_generations.find(label);
    return it == m_generations.end() ? 0 : it->second;
}

size_t PageHub::queued_channel_data() const {
    std::lock_guard lock(m_mutex);
    return m_channel_data.size();
}

}  // namespace lv::bridge
