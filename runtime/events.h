#pragma once

#include "bridge/page_hub.h"
#include "bridge/runtime.h"

namespace lv::runtime {

// Raises events to the page listeners (through the page hub) and to the
// runtime's own listeners.
class EventBus final : public bridge::Events {
  public:
    explicit EventBus(bridge::PageHub& pages) : m_pages(pages) {}

    uint32_t listen(std::string event, bridge::EventTarget target, Handler handler) override;
    void unlisten(uint32_t event_id) override;
    Result<void> emit(std::string_view event, const bridge::Json& payload) override;
    Result<void> emit_to(const bridge::EventTarget& target, std::string_view event,
                         const bridge::Json& payload) override;
    bridge::EventRegistry& registry() override { return m_registry; }

  private:
    bridge::PageHub& m_pages;
    bridge::EventRegistry m_registry;
};

}  // namespace lv::runtime
