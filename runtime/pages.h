#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "bridge/page_hub.h"
#include "bridge/runtime.h"

namespace lv::runtime {

// The bridge's view of the pages: the run's invoke key, the local origin, the
// page hub and one resource table per webview.
class PageState final : public bridge::PageAccess {
  public:
    PageState(bridge::Windows& windows, std::string invoke_key, Url app_url)
        : m_hub(std::make_shared<bridge::PageHub>(windows)),
          m_invoke_key(std::move(invoke_key)),
          m_app_url(std::move(app_url)) {}

    const std::string& invoke_key() const override { return m_invoke_key; }
    const Url& app_url() const override { return m_app_url; }
    const std::set<std::string, std::less<>>& custom_schemes() const override {
        return m_custom_schemes;
    }
    bridge::PageHub& hub() override { return *m_hub; }
    std::shared_ptr<bridge::ResourceTable> resources(const std::string& label) override;
    bridge::Channel channel(const std::string& label, uint32_t callback_id) override;

    // A new webview starts with an empty resource table.
    void add_webview(const std::string& label);
    // Webview `label` is gone: its resources are dropped, its queued scripts
    // and channel data too.
    void forget_webview(const std::string& label);
    // The page of webview `label` is gone (its web process ended): its queued
    // scripts and channel data go; the webview keeps its resources.
    void forget_page(const std::string& label) { m_hub->forget_webview(label); }
    // The exit clean-up: every resource table is emptied.
    void clear_resources();

  private:
    std::shared_ptr<bridge::PageHub> m_hub;
    std::string m_invoke_key;
    Url m_app_url;
    std::set<std::string, std::less<>> m_custom_schemes;
    std::mutex m_resources_mutex;
    std::map<std::string, std::shared_ptr<bridge::ResourceTable>, std::less<>> m_resources;
};

}  // namespace lv::runtime
