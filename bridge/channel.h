#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bridge/body.h"

namespace lv::bridge {

// How the shell reaches pages: by evaluating scripts, and by keeping large
// channel messages until the page fetches them.
class PageDelivery {
  public:
    virtual ~PageDelivery() = default;
    // Any thread. Evaluates `script` in the page of webview `label`; scripts
    // for one page run in posting order. False when it cannot be delivered.
    virtual bool evaluate(const std::string& label, std::string script) = 0;
    // Any thread. Keeps `body` for the fetch command of webview `label` and
    // returns its channel data id.
    virtual uint32_t store_channel_data(const std::string& label, Body body) = 0;
    // Any thread. Changes whenever the page of webview `label` is gone for
    // good (its webview or its web process ended); a channel made for an
    // earlier page then stops sending.
    virtual uint64_t page_generation(const std::string& /*label*/) const { return 0; }
};

inline constexpr const char* kChannelPrefix = "__CHANNEL__:";
inline constexpr size_t kMaxInlineJson = 8192;  // JSON below this travels in the script
inline constexpr size_t kMaxInlineRaw = 1024;   // raw bytes below this travel in the script

// An ordered message stream to one page function. Copies share one stream;
// when the last copy goes, the page receives the end message with the number
// of messages sent. Sending never fails: a message the page can no longer
// receive is dropped, as is everything once the page it was made for is gone.
class Channel {
  public:
    Channel(std::weak_ptr<PageDelivery> delivery, std::string label, uint32_t callback_id);

    // Reads "__CHANNEL__:<callback id>"; the error text is the detail of an
    // argument error.
    static Result<uint32_t> parse_id(std::string_view value);

    uint32_t id() const;
    void send(const Json& message) const;
    void send(Body message) const;

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace lv::bridge
