#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bridge/args.h"
#include "bridge/body.h"
#include "bridge/channel.h"
#include "config/permissions.h"
#include "platform/scheme.h"

namespace lv::bridge {

class Runtime;
class ResourceTable;

// One page call of a command, as the command sees it.
class Invocation {
  public:
    explicit Invocation(Runtime& s) : shell(s) {}

    Runtime& shell;
    std::string extension;  // "window"; empty for application commands
    std::string command;    // the bare command name: "inner_size"
    std::string window_label;
    std::string webview_label;
    platform::Headers headers;
    Json args = Json::object();              // a JSON payload
    std::optional<std::string> raw_payload;  // or raw bytes
    std::vector<config::Grant> grants;

    // A required argument: absent (or null, unless T is optional) rejects with
    // "invalid args `<key>` for command `<command>`: <detail>".
    template <class T>
    Result<T> arg(std::string_view key) const {
        LV_TRY_ASSIGN(auto value, lookup(key));
        if (!value) {
            if constexpr (is_optional<T>::value) {
                return T();
            } else {
                return arg_error(
                    key, "command " + command + " missing required key " + std::string(key));
            }
        }
        auto read = ArgReader<T>::read(*value);
        if (!read)
            return arg_error(key, read.error().message);
        return read;
    }

    // An argument that may be absent or null.
    template <class T>
    Result<std::optional<T>> optional_arg(std::string_view key) const {
        return arg<std::optional<T>>(key);
    }

    // A channel argument ("__CHANNEL__:<id>") to the calling page.
    Result<Channel> channel_arg(std::string_view key) const;

    // The calling webview's resource table.
    ResourceTable& resources() const;

    // A request header, matched without regard to case.
    std::optional<std::string> header(std::string_view name) const;

    std::unexpected<Error> arg_error(std::string_view key, std::string_view detail) const;

  private:
    template <class T>
    struct is_optional : std::false_type {};
    template <class T>
    struct is_optional<std::optional<T>> : std::true_type {};

    // The argument's value: null pointer when absent or null; an error when
    // the payload is raw bytes.
    Result<const Json*> lookup(std::string_view key) const;
    mutable std::shared_ptr<ResourceTable> m_resources;
};

// Where a command body runs: on the main thread, where requests are
// dispatched and every window lives, or as a task on the worker pool (for
// work that would hold up the main thread: files, decoding, the network).
enum class Execution { Main, Async };

// Settles one call: the command's result or its error.
using Settle = std::function<void(Result<Body>)>;

using CommandHandler = std::function<Result<Body>(Invocation&)>;
// A main-thread command whose answer comes later (from a toolkit callback):
// it calls `settle` once, on the main thread, now or afterwards. What it needs
// of the invocation after it returns it copies.
using DeferredHandler = std::function<void(Invocation&, Settle)>;

struct Command {
    Execution execution = Execution::Main;
    CommandHandler handler;
    DeferredHandler deferred;  // set instead of `handler` for a deferred command
};

// An extension's commands by name.
class CommandTable {
  public:
    CommandTable& add(std::string name, Execution execution, CommandHandler handler);
    CommandTable& add_deferred(std::string name, DeferredHandler handler);
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

  private:
    std::map<std::string, Command, std::less<>> m_commands;
};

}  // namespace lv::bridge
