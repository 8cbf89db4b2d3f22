/*
 * Hands out random ids for shared objects under one mutex; an object outlives its entry while
 * someone else holds it.
 */
#include "bridge/resources.h"

#include "base/random.h"

namespace lv::bridge {

std::string invalid_resource_message(uint32_t rid) {
    return "The resource id " + std::to_string(rid) + " is invalid.";
}

uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(m_mutex);
    uint32_t rid;
    // Drawing and inserting happen under the same lock, so two threads cannot settle on one id.
    do {
        rid = random_u32();
    } while (m_entries.contains(rid));
    m_entries.emplace(rid, std::move(resource));
    return rid;
}

std::optional<uint32_t> ResourceTable::find(
    const std::function<bool(const Resource&)>& match) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [rid, resource] : m_entries) {
        // Runs with the mutex held: `match` must not call back into this table, or it would
        // deadlock.
        if (match(*resource))
            return rid;
    }
    return std::nullopt;
}

Result<void> ResourceTable::close(uint32_t rid) {
    std::shared_ptr<Resource> dropped;  // destroyed outside the lock
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(rid);
    if (it == m_entries.end())
        return fail(invalid_resource_message(rid));
    dropped = std::move(it->second);
    m_entries.erase(it);
    return {};
}

void ResourceTable::clear() {
    // Declared before the lock, hence destroyed after its release, so resource destructors run
    // without the mutex held.
    std::unordered_map<uint32_t, std::shared_ptr<Resource>> dropped;
    std::lock_guard lock(m_mutex);
    dropped.swap(m_entries);
}

size_t ResourceTable::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace lv::bridge
