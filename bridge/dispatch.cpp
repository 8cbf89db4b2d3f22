/*
 * Carries a page's call from either transport to a command and the result back again.
 * handle_scheme_request and handle_script_message parse their input into an InvokeRequest and give
 * dispatch a settle function that knows how to answer over that transport. dispatch classifies the
 * origin, checks the key, resolves access and looks the command up before it builds the
 * Invocation; run_command then chooses how the body runs. Failures travel as the error side of
 * Result<Body>, so each transport turns them into its own form at the very end.
 */
#include "bridge/dispatch.h"

#include <sodium.h>

#include <cstdio>

#include "base/log.h"
#include "base/url.h"
#include "bridge/access.h"
#include "bridge/command.h"
#include "bridge/delivery_script.h"
#include "bridge/extension.h"
#include "bridge/page_hub.h"
#include "bridge/route.h"
#include "bridge/runtime.h"

namespace lv::bridge {
namespace {

// Lets a page of any origin read the answer. Shell-Response has to be exposed by name, because a
// cross-origin script cannot otherwise see it, and it is what tells success from failure in
// scheme_response.
void add_cors(platform::Headers& headers) {
    headers.emplace_back("Access-Control-Allow-Origin", "*");
    headers.emplace_back("Access-Control-Expose-Headers", "Shell-Response");
}

// Compares without an early exit, so the time taken says nothing about how
// much of a guessed key was right. (The key's length is no secret.)
bool same_key(std::string_view given, std::string_view key) {
    // The size test must come first: sodium_memcmp reads key.size() bytes from both sides and
    // would run past a shorter `given`.
    return given.size() == key.size() && sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

Result<Body> not_found(std::string_view name) {
    return fail("Command " + std::string(name) + " not found");
}

// Turns a thrown std::exception into an error result, so the caller still has something to settle
// with, on the main thread and in a pool task alike.
Result<Body> run_handler(const CommandHandler& handler, Invocation& invocation) {
    try {
        return handler(invocation);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// A main-thread command runs here and now (dispatch runs on the main
// thread); an async one takes its invocation to the worker pool.
void run_command(Runtime& shell, const Command& command, Invocation invocation, Settle settle) {
    if (command.deferred) {
        // A command that settled twice would answer a page twice; the first
        // answer stands.
        auto once = std::make_shared<Settle>(std::move(settle));
        // Copies of `guarded` share one Settle through `once`. The exchange empties it before the
        // call, so a second call finds null and does nothing.
        Settle guarded = [once](Result<Body> result) {
            if (auto s = std::exchange(*once, nullptr))
                s(std::move(result));
        };
        // A throw before the command has answered becomes its answer; after it has answered, the
        // guarded call in the catch block has no effect.
        try {
            command.deferred(invocation, guarded);
        } catch (const std::exception& e) {
            guarded(fail(e.what()));
        }
        return;
    }
    // settle is called before run_command returns here, unlike the pool path below, where it is
    // called later from a worker.
    if (command.execution == Execution::Main) {
        settle(run_handler(command.handler, invocation));
        return;
    }
    // The pool refuses work only while the process shuts down.
    (void)shell.workers().submit(
        [handler = command.handler,
         invocation = std::make_shared<Invocation>(std::move(invocation)),
         settle = std::move(settle)] { settle(run_handler(handler, *invocation)); });
}

}  // namespace

void dispatch(Runtime& shell, InvokeRequest request, const std::string& window_label,
              Settle settle) {
    PageOrigin origin;
    // The scheme parser has already filled in `page` from the Origin header. A script message
    // brings only the URL text, which is parsed here.
    if (!request.page) {
        if (auto parsed = Url::parse(request.page_url))
            request.page = std::move(*parsed);
    }
    if (request.page) {
        origin = classify_origin(*request.page, shell.pages().app_url(),
                                 shell.pages().custom_schemes(), request.view_url);
    } else {
        // A URL that does not parse counts as remote, so it never gets the standing of a local
        // page.
        origin = {PageOrigin::Kind::Remote, request.page_url};
    }

    // Stands before the log line, the access check and the lookup, so a caller without the key
    // learns nothing about grants or about which commands exist.
    if (!same_key(request.invoke_key, shell.pages().invoke_key())) {
        std::fputs("shell: dropped an IPC request that carried a wrong invoke key\n", stderr);
        std::fflush(stderr);
        return;
    }

    if (log::enabled()) {
        const bool local = origin.kind == PageOrigin::Kind::Local;
        log::debug("call " + request.command +
                   (request.via == InvokeRequest::Transport::Scheme ? " over the scheme"
                                                                    : " by script message") +
                   " from a " + (local ? "local" : "remote") + " page (" + request.page_url +
                   ") in `" + window_label + "`");
    }
    // Access is decided on the full command string before routing, so a page without permission
    // gets the access error even when the command does not exist.
    auto grants = resolve_access(shell.context().permissions, request.command, window_label,
                                 webview_label_of(window_label), origin);
    if (!grants) {
        settle(std::unexpected(grants.error()));
        return;
    }

    const auto route = route_command(request.command);
    if (!route) {
        settle(not_found(request.command));
        return;
    }
    const auto [extension_name, command_name] = *route;

    // An unknown extension, an extension without commands and an unknown command all end as a null
    // `command` and share one answer.
    const Extension* extension = shell.extension(extension_name);
    const CommandTable* table = extension ? extension->commands() : nullptr;
    const Command* command = table ? table->find(command_name) : nullptr;
    if (!command) {
        settle(not_found(command_name));
        return;
    }

    // The invocation owns its strings, arguments and payload, since run_command may hand it to a
    // worker that runs after this function and `request` are gone.
    Invocation invocation(shell);
    invocation.extension = std::string(extension_name);
    invocation.command = std::string(command_name);
    invocation.window_label = window_label;
    invocation.webview_label = webview_label_of(window_label);
    invocation.headers = std::move(request.headers);
    invocation.args = std::move(request.args);
    invocation.raw_payload = std::move(request.raw_payload);
    invocation.grants = std::move(*grants);
    run_command(shell, *command, std::move(invocation), std::move(settle));
}

// A failed command also has status 200; the page tells the cases apart by Shell-Response. The
// error body is a JSON string, so the message denied is sent as "denied" with its quotes.
platform::SchemeResponse scheme_response(Result<Body> result) {
    platform::SchemeResponse response;
    response.status = 200;
    // Content-Type, Shell-Response and the two headers from add_cors make four.
    response.headers.reserve(4);
    if (result) {
        response.headers.emplace_back(
            "Content-Type", result->is_raw() ? "application/octet-stream" : "application/json");
        response.headers.emplace_back("Shell-Response", "ok");
        response.body = std::move(result->data);
    } else {
        response.headers.emplace_back("Content-Type", "application/json");
        response.headers.emplace_back("Shell-Response", "error");
        response.body = Body::dump(Json(result.error().message));
    }
    add_cors(response.headers);
    return response;
}

// For requests turned away before dispatch: a real error status with plain text and no
// Shell-Response header.
platform::SchemeResponse scheme_failure(int status, std::string text) {
    platform::SchemeResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = std::move(text);
    add_cors(response.headers);
    return response;
}

void handle_scheme_request(Runtime& shell, platform::SchemeRequest request,
                           std::unique_ptr<platform::SchemeResponder> responder) {
    // A browser sends this preflight before a cross-origin POST with custom headers. It carries no
    // invoke key, so it is answered before anything is parsed.
    if (request.method == "OPTIONS") {
        platform::SchemeResponse response;
        response.headers.emplace_back("Access-Control-Allow-Headers", "*");
        add_cors(response.headers);
        responder->respond(std::move(response));
        return;
    }
    if (request.method != "POST") {
        responder->respond(scheme_failure(405, "only POST and OPTIONS are allowed"));
        return;
    }
    // Copied now because the request is moved into the parser on the next line.
    const std::string window_label = request.window_label;
    auto parsed = parse_scheme_request(std::move(request));
    if (!parsed) {
        responder->respond(scheme_failure(500, parsed.error().message));
        return;
    }
    // The label must name a window that exists at this moment. A malformed request has already
    // been answered with its parse error.
    if (window_label.empty() || !shell.windows().find(window_label)) {
        responder->respond(scheme_failure(500, "failed to acquire webview reference"));
        return;
    }
    // The responder answers from any thread; shared so the settle function
    // stays copyable.
    std::shared_ptr<platform::SchemeResponder> shared(std::move(responder));
    dispatch(shell, std::move(*parsed), window_label, [shared](Result<Body> result) {
        shared->respond(scheme_response(std::move(result)));
    });
}

void handle_script_message(Runtime& shell, const std::string& window_label, const std::string& body,
                           std::string page_url) {
    auto parsed = parse_script_message(body, std::move(page_url));
    if (!parsed) {
        // Dumping the message as JSON gives a quoted and escaped literal, so quotes or line breaks
        // in it cannot end the script's string early. The console is used because no callback ids
        // could be read.
        shell.pages().hub().evaluate(
            window_label, "console.error(" + Body::dump(Json(parsed.error().message)) + ")");
        return;
    }
    // Both ids are read before `parsed` is moved into dispatch; the settle function needs them
    // later. It holds `shell` by reference, so the runtime must outlive a command still running.
    const uint32_t callback = parsed->callback;
    const uint32_t error = parsed->error;
    dispatch(shell, std::move(*parsed), window_label,
             [&shell, window_label, callback, error](Result<Body> result) {
                 std::string script;
                 if (!result) {
                     script = deliver_json_script(error, Body::dump(Json(result.error().message)));
                 } else if (result->is_raw()) {
                     // Script text cannot carry raw bytes, so the bytes 1, 2, 3 reach the page as
                     // the array [1,2,3].
                     script = deliver_json_script(callback, byte_array(result->data));
                 } else {
                     script = deliver_json_script(callback, result->data);
                 }
                 shell.pages().hub().evaluate(window_label, std::move(script));
             });
}

}  // namespace lv::bridge
