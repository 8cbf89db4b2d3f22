#include "platform/gtk/message_channel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/random.h"
#include "platform/gtk/compat.h"

namespace lv::platform::gtk {
namespace {

constexpr const char* kRelayWorld = "lv-message-relay";

// The page's side. The event type stays in this closure: function sources
// are readable by page code, so no function body names it. The init record
// has no prototype, so reading its absent members calls no page getter.
constexpr std::string_view kPageScript = R"(;(function () {
  'use strict'
  const type = '@TYPE@'
  const apply = Reflect.apply
  const dispatch = EventTarget.prototype.dispatchEvent
  const Custom = CustomEvent
  const target = document
  const postMessage = (message) => {
    if (typeof message === 'string') {
      apply(dispatch, target, [new Custom(type, { __proto__: null, detail: message })])
    }
  }
  Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage }) })
})();
)";

// The relay, in its own world: page scripts can neither reach its handler
// nor change the bindings it reads.
constexpr std::string_view kRelayScript = R"(;(function () {
  'use strict'
  const handler = window.webkit.messageHandlers.ipc
  const doc = document
  const limit = @LIMIT@
  doc.addEventListener('@TYPE@', (event) => {
    let text = event.detail
    if (typeof text !== 'string') return
    if (text.length > limit) text = text.slice(0, limit + 1)
    handler.postMessage(doc.URL + '\n' + text)
  })
})();
)";

std::string fill(std::string_view source, std::string_view hole, const std::string& value) {
    std::string out(source);
    out.replace(out.find(hole), hole.size(), value);
    return out;
}

}  // namespace

std::string install_message_channel(WebKitUserContentManager* manager, size_t max_message_chars) {
    uint8_t secret[16];
    random_bytes(secret);
    std::string type = "lv-";
    for (const uint8_t byte : secret) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        type += hex;
    }
    register_script_message_handler(manager, "ipc", kRelayWorld);
    // Beyond 2^53 a JavaScript number is no longer exact; no string is that
    // long anyway.
    const size_t limit = std::min<size_t>(max_message_chars, size_t{1} << 53);
    const std::string relay =
        fill(fill(kRelayScript, "@TYPE@", type), "@LIMIT@", std::to_string(limit));
    WebKitUserScript* script = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    return fill(kPageScript, "@TYPE@", type);
}

std::optional<RelayedMessage> read_relayed_message(std::string_view posted) {
    // A URL never holds a line break (the URL parser removes them).
    const auto newline = posted.find('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    return RelayedMessage{posted.substr(0, newline), posted.substr(newline + 1)};
}

}  // namespace lv::platform::gtk
