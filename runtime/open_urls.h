#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "bridge/runtime.h"

namespace lv::runtime {

// Requests of the system to open URLs, held until the application is set up
// and then handed to the subscribers on the main thread in request order.
class OpenUrlQueue final : public bridge::OpenUrls {
  public:
    void subscribe(Handler handler) override;
    void open(std::vector<std::string> urls) override;

    // Main thread, once the setup hook has run: hands over the held requests;
    // later ones go straight to the subscribers.
    void release();

  private:
    void dispatch(const std::vector<std::string>& urls);

    std::vector<Handler> m_handlers;  // fixed once built
    std::mutex m_mutex;
    bool m_released = false;
    std::vector<std::vector<std::string>> m_held;
};

}  // namespace lv::runtime
