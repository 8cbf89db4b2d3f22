/*
 * Keeps one resource table per webview label behind a mutex, and passes the label on to the page
 * hub for channels and queued data.
 */
#include "runtime/pages.h"

namespace lv::runtime {

std::shared_ptr<bridge::ResourceTable> PageState::resources(const std::string& label) {
    std::lock_guard lock(m_resources_mutex);
    auto it = m_resources.find(label);
    if (it != m_resources.end())
        return it->second;
    // An unknown label gets a fresh table that is not stored: callers never receive null, but two
    // such calls do not share a table.
    return std::make_shared<bridge::ResourceTable>();
}

bridge::Channel PageState::channel(const std::string& label, uint32_t callback_id) {
    return bridge::Channel(m_hub, label, callback_id);
}

void PageState::add_webview(const std::string& label) {
    std::lock_guard lock(m_resources_mutex);
    m_resources.insert_or_assign(label, std::make_shared<bridge::ResourceTable>());
}

void PageState::forget_webview(const std::string& label) {
    std::shared_ptr<bridge::ResourceTable> table;
    {
        std::lock_guard lock(m_resources_mutex);
        if (auto it = m_resources.find(label); it != m_resources.end()) {
            // Moved out under the lock and cleared after it, so the table's contents are released
            // without the mutex held.
            table = std::move(it->second);
            m_resources.erase(it);
        }
    }
    if (table)
        table->clear();
    m_hub->forget_webview(label);
}

void PageState::clear_resources() {
    std::lock_guard lock(m_resources_mutex);
    for (auto& [label, table] : m_resources)
        table->clear();
}

}  // namespace lv::runtime
