#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"

namespace lv::bridge {

// A shell object kept for a page: an image, a menu, a tray icon, an update.
class Resource {
  public:
    virtual ~Resource() = default;
};

std::string invalid_resource_message(uint32_t rid);

// The objects one webview's page refers to by resource id. Ids are random
// unsigned 32-bit numbers from the system random source, drawn again while
// taken, so a page cannot guess another object's id. Thread-safe.
class ResourceTable {
  public:
    uint32_t add(std::shared_ptr<Resource> resource);

    // The object under `rid` when it is of type T; otherwise
    // "The resource id {rid} is invalid.".
    template <class T>
    Result<std::shared_ptr<T>> get(uint32_t rid) const {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(rid);
        if (it != m_entries.end()) {
            if (auto typed = std::dynamic_pointer_cast<T>(it->second))
                return typed;
        }
        return fail(invalid_resource_message(rid));
    }

    // The id of an entry for which `match` holds, if there is one.
    std::optional<uint32_t> find(const std::function<bool(const Resource&)>& match) const;

    Result<void> close(uint32_t rid);
    void clear();
    size_t size() const;

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<uint32_t, std::shared_ptr<Resource>> m_entries;
};

}  // namespace lv::bridge
