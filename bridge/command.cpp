/*
 * Gives command bodies checked access to a call's arguments, channels and resources, and keeps the
 * table that maps command names to their handlers. Argument reads go through lookup, which tells a
 * missing value from a payload of the wrong shape, and failures are worded by arg_error so that
 * they name both key and command.
 */
#include "bridge/command.h"

#include <strings.h>

#include "bridge/runtime.h"

namespace lv::bridge {

std::unexpected<Error> Invocation::arg_error(std::string_view key, std::string_view detail) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + command +
                "`: " + std::string(detail));
}

Result<const Json*> Invocation::lookup(std::string_view key) const {
    if (raw_payload) {
        return arg_error(key, "command " + command + " expected a value for key " +
                                  std::string(key) + " but the IPC call used a bytes payload");
    }
    if (!args.is_object()) {
        return arg_error(key, "invalid type: " + describe_json(args) + ", expected a map");
    }
    auto it = args.find(key);
    // An explicit null counts as absent, so a null for a required key reports a missing key. A
    // null pointer here is a success, not an error.
    if (it == args.end() || it->is_null())
        return static_cast<const Json*>(nullptr);
    // Points into args, so it holds only while args is left unchanged.
    return &*it;
}

Result<Channel> Invocation::channel_arg(std::string_view key) const {
    LV_TRY_ASSIGN(auto text, arg<std::string>(key));
    auto id = Channel::parse_id(text);
    if (!id)
        return arg_error(key, id.error().message);
    return shell.pages().channel(webview_label, *id);
}

ResourceTable& Invocation::resources() const {
    // Fetched on first use and then held by the invocation, which keeps the returned reference
    // valid as long as the invocation lives.
    if (!m_resources)
        m_resources = shell.pages().resources(webview_label);
    return *m_resources;
}

std::optional<std::string> Invocation::header(std::string_view name) const {
    if (const auto* value = platform::find_header(headers, name))
        return *value;
    return std::nullopt;
}

CommandTable& CommandTable::add(std::string name, Execution execution, CommandHandler handler) {
    // Adding a name again replaces the earlier command, including one added as deferred.
    m_commands.insert_or_assign(std::move(name), Command{execution, std::move(handler), {}});
    return *this;
}

CommandTable& CommandTable::add_deferred(std::string name, DeferredHandler handler) {
    m_commands.insert_or_assign(std::move(name), Command{Execution::Main, {}, std::move(handler)});
    return *this;
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = m_commands.find(name);
    // The pointer stays valid while other commands are added, because map nodes do not move.
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(m_commands.size());
    for (const auto& [name, _] : m_commands)
        out.push_back(name);
    return out;
}

}  // namespace lv::bridge
