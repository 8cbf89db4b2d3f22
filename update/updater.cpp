/*
 * Serves the page's update commands: check finds a release and keeps it in the caller's resource
 * table, download fetches and verifies its archive, and install puts that archive in place of the
 * installed bundle. Later steps find earlier results by resource id, so the page passes numbers
 * around, not files; download_and_install joins the last two steps and stores no archive. The
 * commands share one immutable State, which initialize() publishes through a slot they hold from
 * construction, so initialize() must succeed before a command runs. Errors from checking,
 * downloading and installing are cut down to their message, while argument and lookup errors pass
 * through as they are.
 */
#include "update/updater.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/process_info.h"
#include "base/semver.h"
#include "bridge/command.h"
#include "bridge/resources.h"
#include "bridge/runtime.h"
#include "update/bundle.h"
#include "update/checker.h"
#include "update/download.h"
#include "update/install.h"
#include "update/settings.h"

namespace lv::bridge {

// A header pair of the page: a two-element array [name, value] of strings.
template <>
struct ArgReader<std::pair<std::string, std::string>> {
    // HeaderPairs arguments are read element by element through this, so one malformed pair fails
    // the whole command. For example, ["a","b","c"] gives "invalid length 3, expected a tuple of
    // size 2", and a non-string element fails with the string reader's own error.
    static Result<std::pair<std::string, std::string>> read(const Json& v) {
        if (!v.is_array())
            return fail("invalid type: " + describe_json(v) + ", expected a tuple of size 2");
        if (v.size() != 2)
            return fail("invalid length " + std::to_string(v.size()) +
                        ", expected a tuple of size 2");
        LV_TRY_ASSIGN(auto name, ArgReader<std::string>::read(v[0]));
        LV_TRY_ASSIGN(auto value, ArgReader<std::string>::read(v[1]));
        return std::pair{std::move(name), std::move(value)};
    }
};

}  // namespace lv::bridge

namespace lv::update {
namespace {

using bridge::Body;
using bridge::Execution;
using bridge::Invocation;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// A found update, kept in the calling webview's resource table.
struct PendingUpdateResource final : bridge::Resource {
    explicit PendingUpdateResource(PendingUpdate u) : update(std::move(u)) {}
    // Const because several calls may hold the same resource at once; options given to a download
    // go onto a copy made in fetch().
    const PendingUpdate update;
};

// The verified archive file, kept until installed or closed; closing it
// frees the file.
struct DownloadedArchiveResource final : bridge::Resource {
    explicit DownloadedArchiveResource(DownloadedArchive a) : archive(std::move(a)) {}
    const DownloadedArchive archive;
};

// Builds a new error from the text alone, so the original error's other fields do not travel on to
// the page.
std::unexpected<Error> page_error(const Error& error) {
    return fail(error.message);
}

// Owns the command table and the slot through which the commands see the state. The slot is a
// shared pointer to a shared pointer: the outer one exists from construction, the inner one stays
// null until initialize() fills it.
class Updater final : public bridge::Extension {
  public:
    // The commands exist from the start, so that their names can be listed;
    // they reach the state that initialize() sets, before any call arrives.
    explicit Updater(UpdaterEnvironment environment)
        : m_environment(std::move(environment)),
          m_state(std::make_shared<StatePtr>()),
          m_commands(make_commands(m_state)) {}

    std::string name() const override { return "updater"; }

    // Settings and version are both parsed before anything is started or published, so a failure
    // in either leaves no background job behind and the slot still null.
    Result<void> initialize(bridge::Runtime& shell, const Json& settings) override {
        auto read = UpdaterSettings::from_json(settings);
        if (!read) {
            return fail("Error deserializing 'plugins.updater' within your Shell configuration: " +
                        read.error().message);
        }
        LV_TRY_ASSIGN(auto version, Version::parse(shell.context().package.version));
        // An executable given by the environment wins over the shell's path. If both are empty,
        // State::executable() asks the process itself.
        if (m_environment.executable.empty() && !shell.lifecycle().executable_path().empty())
            m_environment.executable = shell.lifecycle().executable_path();

        auto state = std::make_shared<const State>(State{
            .settings = std::move(*read),
            .current_version = std::move(version),
            .environment = m_environment,
            .identifier = shell.context().config.identity.identifier,
        });
        // Must come before the next line, which moves the pointer away and leaves nothing to
        // dereference.
        recover_in_background(shell, *state);
        *m_state = std::move(state);
        return {};
    }

    const bridge::CommandTable* commands() const override { return &m_commands; }

  private:
    // Never changed once published, so commands running at the same time can read it without a
    // lock.
    struct State {
        UpdaterSettings settings;
        Version current_version;
        UpdaterEnvironment environment;
        std::string identifier;

        // May be empty when the path of the process cannot be found either, so callers have to
        // allow for that.
        std::filesystem::path executable() const {
            if (!environment.executable.empty())
                return environment.executable;
            return executable_path().value_or(std::string());
        }

        // Sets the executable only when one is known; otherwise the checker's own default for that
        // field stays in force.
        CheckerEnvironment checker_environment() const {
            CheckerEnvironment out;
            out.extra_ca_file = environment.extra_ca_file;
            if (!environment.executable.empty())
                out.executable = environment.executable;
            return out;
        }
    };
    using StatePtr = std::shared_ptr<const State>;

    // A crash, power loss or kill during an earlier installation leaves the
    // bundle whole but may leave data beside it; it goes before any new
    // installation can start (both take the bundle's lock).
    static void recover_in_background(bridge::Runtime& shell, const State& state) {
        const auto executable = state.executable();
        auto bundle = installed_bundle_path(executable);
        if (executable.empty() || !bundle)
            return;
        // The path is captured by value because the job may run after this function and its local
        // variables are gone. Submitting it lets start-up go on without waiting for the disk.
        shell.workers().submit([bundle = *bundle] {
            // Recovery touches only a directory that carries a readable bundle marker, so a
            // program run from some other place has nothing beside it altered. The log line below
            // is written in both cases.
            if (read_bundle_marker(bundle))
                (void)recover_interrupted_install(bundle);
            log::debug("updater: leftovers checked beside " + bundle.string());
        });
    }

    // Each handler copies the outer pointer and follows it only when called. Capturing the inner
    // pointer here would fix it at null, since the table is built before initialize() runs.
    static bridge::CommandTable make_commands(const std::shared_ptr<StatePtr>& slot) {
        bridge::CommandTable table;
        table.add("check", Execution::Async,
                  [slot](Invocation& call) { return check(**slot, call); });
        table.add("download", Execution::Async,
                  [slot](Invocation& call) { return download(**slot, call); });
        table.add("install", Execution::Async,
                  [slot](Invocation& call) { return install(**slot, call); });
        table.add("download_and_install", Execution::Async,
                  [slot](Invocation& call) { return download_and_install(**slot, call); });
        return table;
    }

    // Answers with null when there is no update, which is a normal result and not an error;
    // otherwise with the metadata and the id of the stored update.
    static Result<Body> check(const State& state, Invocation& call) {
        CheckOptions options;
        LV_TRY_ASSIGN(options.headers, call.optional_arg<HeaderPairs>("headers"));
        LV_TRY_ASSIGN(options.timeout_ms, call.optional_arg<std::uint64_t>("timeout"));
        LV_TRY_ASSIGN(options.proxy, call.optional_arg<std::string>("proxy"));
        LV_TRY_ASSIGN(options.target, call.optional_arg<std::string>("target"));
        LV_TRY_ASSIGN(options.allow_downgrades, call.optional_arg<bool>("allowDowngrades"));

        auto checker = UpdateChecker::build(state.settings, state.current_version, options,
                                            state.checker_environment());
        if (!checker)
            return page_error(checker.error());
        auto found = checker->check();
        if (!found)
            return page_error(found.error());
        // Two layers are checked: the Result above says whether the check worked, the optional
        // here whether it found anything.
        if (!*found)
            return Json(nullptr);
        // Described first: an instant that cannot be rendered stores nothing.
        auto metadata = UpdateMetadata::describe(**found);
        if (!metadata)
            return page_error(metadata.error());
        // The update is moved out of found, so nothing may read it after this; the metadata was
        // taken beforehand.
        const auto rid =
            call.resources().add(std::make_shared<PendingUpdateResource>(std::move(**found)));
        return metadata->to_json(rid);
    }

    // The arguments shared by download and download_and_install.
    struct DownloadCall {
        std::uint32_t rid = 0;
        std::optional<bridge::Channel> on_event;
        DownloadOptions options;
    };

    // Reads all the shared arguments before any work starts, so a wrong type fails the call
    // without network traffic. On success on_event is set, which fetch() relies on when it
    // dereferences it.
    static Result<DownloadCall> read_download_call(Invocation& call) {
        DownloadCall out;
        LV_TRY_ASSIGN(out.rid, call.arg<std::uint32_t>("rid"));
        LV_TRY_ASSIGN(out.on_event, call.channel_arg("onEvent"));
        LV_TRY_ASSIGN(out.options.headers, call.optional_arg<HeaderPairs>("headers"));
        LV_TRY_ASSIGN(out.options.timeout_ms, call.optional_arg<std::uint64_t>("timeout"));
        return out;
    }

    // The download both commands begin with: the pending update and its
    // verified archive.
    static Result<std::pair<std::shared_ptr<PendingUpdateResource>, DownloadedArchive>>
    download_pending(const State& state, Invocation& call, const DownloadCall& request) {
        // The shared pointer keeps the update alive through the download and, in
        // download_and_install, through the installation, even if its table entry is closed
        // meanwhile.
        LV_TRY_ASSIGN(auto pending, find<PendingUpdateResource>(call, request.rid));
        auto archive = fetch(state, pending->update, request);
        if (!archive)
            return page_error(archive.error());
        return std::pair{std::move(pending), std::move(*archive)};
    }

    template <class T>
    static Result<std::shared_ptr<T>> find(Invocation& call, std::uint32_t rid) {
        // Fails when the table yields no T under this id, so an archive's id cannot stand in for
        // an update's.
        return call.resources().get<T>(rid);
    }

    // Applies the options to a copy of the update, makes sure that its bundle
    // may be replaced before a byte is written to disk, fetches and verifies
    // the archive. Progress goes to the page's channel; a message the page
    // can no longer take is dropped by the channel and never fails the
    // download.
    static Result<DownloadedArchive> fetch(const State& state, const PendingUpdate& update,
                                           const DownloadCall& request) {
        auto prepared = prepare_download(update, request.options);
        if (!prepared)
            return fail(prepared.error());
        if (auto replaceable =
                check_replaceable_bundle(update.install_path, state.executable(), state.identifier);
            !replaceable) {
            return fail(replaceable.error());
        }
        // Captured by reference below, which holds because the caller's request outlives the
        // download call.
        const bridge::Channel& channel = *request.on_event;
        return update::download(
            *prepared, [&channel](const Json& event) { channel.send(event); },
            {.limits = state.environment.download_limits, .on_step = state.environment.on_step});
    }

    // Version and signature come from the update found by the check, identifier and executable
    // from the state, so both install paths hand over the same set of facts.
    static InstallEnvironment install_environment(const State& state, const PendingUpdate& update) {
        return {.identifier = state.identifier,
                .version = update.version,
                .signature = update.signature,
                .executable = state.executable(),
                .on_step = state.environment.on_step};
    }

    static Result<Body> download(const State& state, Invocation& call) {
        LV_TRY_ASSIGN(const auto request, read_download_call(call));
        LV_TRY_ASSIGN(auto downloaded, download_pending(state, call, request));
        // The page gets this id back and passes it to install as bytesRid. The pending update
        // stays in the table, because install needs its id too.
        const auto rid = call.resources().add(
            std::make_shared<DownloadedArchiveResource>(std::move(downloaded.second)));
        return Json(rid);
    }

    static Result<Body> install(const State& state, Invocation& call) {
        LV_TRY_ASSIGN(const auto update_rid, call.arg<std::uint32_t>("updateRid"));
        LV_TRY_ASSIGN(const auto bytes_rid, call.arg<std::uint32_t>("bytesRid"));
        // Accepted; the page restarts the application itself when it wants to.
        LV_TRY(call.optional_arg<bool>("restartAfterInstall"));

        LV_TRY_ASSIGN(auto pending, find<PendingUpdateResource>(call, update_rid));
        LV_TRY_ASSIGN(auto bytes, find<DownloadedArchiveResource>(call, bytes_rid));
        // Only the descriptor is lent out; the local pointer to the resource keeps the archive
        // open until this call returns.
        auto installed = update::install(bytes->archive.fd(), pending->update.install_path,
                                         install_environment(state, pending->update));
        // A failure returns before the archive's entry is closed, so the page can call install
        // again with the same ids and no second download.
        if (!installed)
            return page_error(installed.error());
        (void)call.resources().close(bytes_rid);
        return Json(nullptr);
    }

    static Result<Body> download_and_install(const State& state, Invocation& call) {
        LV_TRY_ASSIGN(const auto request, read_download_call(call));
        // The value is dropped, but reading it here makes a wrong type fail before the download
        // instead of after it.
        LV_TRY(call.optional_arg<bool>("restartAfterInstall"));
        LV_TRY_ASSIGN(auto downloaded, download_pending(state, call, request));
        auto& [pending, archive] = downloaded;
        // The archive belongs to the local pair, so it is released on return whether or not the
        // installation worked.
        auto installed = update::install(archive.fd(), pending->update.install_path,
                                         install_environment(state, pending->update));
        if (!installed)
            return page_error(installed.error());
        return Json(nullptr);
    }

    // Declaration order matters: members are initialised in this order, and m_commands is built
    // from m_state.
    UpdaterEnvironment m_environment;
    std::shared_ptr<StatePtr> m_state;  // set by initialize()
    bridge::CommandTable m_commands;
};

}  // namespace

std::unique_ptr<bridge::Extension> updater_extension(UpdaterEnvironment environment) {
    return std::make_unique<Updater>(std::move(environment));
}

}  // namespace lv::update
