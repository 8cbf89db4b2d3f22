#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "bridge/body.h"
#include "bridge/command.h"
#include "bridge/ipc_request.h"
#include "platform/scheme.h"

namespace lv::bridge {

class Runtime;

// Runs a call through the bridge: invoke key, origin class, access check,
// routing, arguments, the command body. `settle` is called exactly once —
// except for a wrong invoke key, which leaves the call unanswered after one
// line on standard error. `window_label` names the webview the call came
// from.
void dispatch(Runtime& shell, InvokeRequest request, const std::string& window_label,
              Settle settle);

// The answers of the ipc scheme.
platform::SchemeResponse scheme_response(Result<Body> result);
platform::SchemeResponse scheme_failure(int status, std::string text);

// Handles a request to the ipc scheme end to end.
void handle_scheme_request(Runtime& shell, platform::SchemeRequest request,
                           std::unique_ptr<platform::SchemeResponder> responder);
// Handles a message from window.ipc.postMessage: results are delivered by
// evaluating scripts in the page; unreadable messages become console.error.
void handle_script_message(Runtime& shell, const std::string& window_label, const std::string& body,
                           std::string page_url);

}  // namespace lv::bridge
