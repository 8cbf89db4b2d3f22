// The updater as a page uses it: checks, downloads with progress on a
// channel, installs, and the restart into the new version. Update servers are
// real HTTPS servers on 127.0.0.1 with a CA made for the test; signatures are
// made by the real `minisign` program.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "config/config.h"
#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/https_server.h"
#include "tests/support/in_process.h"
#include "tests/support/minisign_key.h"
#include "tests/support/process.h"
#include "tests/support/tar_builder.h"
#include "tests/support/temp_dir.h"
#include "update/manifest.h"
#include "update/updater.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// Page helpers: settle() turns a call into {ok} or {err}; channel() makes an
// onEvent argument whose messages are kept by index, with `ended` resolving
// to the number of messages once the shell drops the channel.
const char* kPageHelpers = R"(
  const internals = window.__SHELL_INTERNALS__
  const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }))
  const channel = () => {
    const messages = []
    let end
    const ended = new Promise((resolve) => (end = resolve))
    const id = internals.transformCallback((m) => {
      if (m.end) end(m.index)
      else messages[m.index] = m.message
    })
    return { arg: '__CHANNEL__:' + id, messages, ended }
  }
)";

// Started, one Progress per chunk adding up to `size`, then Finished.
void expect_progress(const Json& events, size_t size, const std::optional<size_t>& content_length) {
    // The ASSERT macros return from this helper alone, so a caller goes on with its own checks
    // after a failure. Three events are the least that leave a Started, one Progress and a
    // Finished in separate places.
    ASSERT_TRUE(events.is_array());
    ASSERT_GE(events.size(), 3u) << events.dump();
    // A default Json is null, so an empty `content_length` demands `contentLength: null` in the
    // event, not a missing key or a zero.
    EXPECT_EQ(
        events.front(),
        Json({{"event", "Started"},
              {"data", {{"contentLength", content_length ? Json(*content_length) : Json()}}}}));
    EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
    size_t total = 0;
    // The bounds leave out the first and the last event. With three events the loop body runs
    // once, for i = 1. Chunk sizes are free, since they depend on how the data arrives; just their
    // sum is fixed, so that 30 + 30 + 40 and 50 + 50 are equally good for 100 bytes.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i]["event"], "Progress") << events[i].dump();
        total += events[i]["data"]["chunkLength"].get<size_t>();
    }
    EXPECT_EQ(total, size);
}

// An update server, a signing key and an installed bundle of a stand-in
// program that the in-process shell takes for its own.
class PageUpdater : public ::testing::Test {
  protected:
    // The order of these members is a dependency chain: certificates and key are written into
    // `dir`, the server needs the certificates, and the manifest needs the server's address, the
    // key and the archive. Destruction in reverse keeps the directory until the others are gone.
    TempDir dir{"lv_page_updater"};
    TestCertificates certs{dir.path()};
    HttpsServer server{certs};
    MinisignKey key{dir.path(), "release"};
    fs::path bundle = dir / "Lumevarde";
    // The top-level directory has the same name as the bundle. The archive changes the program and
    // adds a file the bundle lacks, so a test can tell an installed tree from the old one by
    // either.
    const std::string archive = TarBuilder()
                                    .directory("Lumevarde/")
                                    .file("Lumevarde/lumevarde", "new program", 0755)
                                    .file("Lumevarde/data/notes.txt", "0.2.0")
                                    .gzip_tar();
    // The version carries a leading v that the page must not see in `version`: it gets 0.2.0
    // there, while `rawJson` hands this object over unchanged. The signature covers the compressed
    // archive, and its text is base64-encoded once more for the manifest.
    const Json manifest = {
        {"version", "v0.2.0"},
        {"notes", "Faster start"},
        {"pub_date", "2024-05-01T10:00:00Z"},
        {"url", server.url("/app.tar.gz")},
        {"signature", base64_encode(key.sign(archive))},
    };

    // Lays out the installed bundle with the marker that permits replacing it, then serves one
    // manifest for every address under /update/, whatever target, architecture or version is asked
    // for.
    void SetUp() override {
        fs::create_directories(bundle);
        write_file(bundle / "lumevarde", "old program");
        write_file(bundle / "bundle-identity", "identifier=com.lumevarde.app\n");
        server.set_handler([this](const ServedRequest& r) {
            if (r.target.starts_with("/update/"))
                return Response::text(200, manifest.dump());
            if (r.target == "/app.tar.gz") {
                Response reply = Response::text(200, archive, "application/octet-stream");
                // Sends the body in three pieces so that progress has more than one step to
                // report. The last piece takes the remainder of the division, which keeps the sum
                // exact: 100 bytes go out as 33, 33 and 34.
                reply.pieces = {archive.size() / 3, archive.size() / 3,
                                archive.size() - 2 * (archive.size() / 3)};
                return reply;
            }
            return Response::text(404, "");
        });
    }

    // Prepares a shell whose window loads `script` with the page helpers in front of it. `reports`
    // is kept as a pointer and the fixture is captured as `this`, so both must outlive the shell
    // that is run from the result.
    ShellSetup setup(Reports& reports, const std::string& script, const std::string& pubkey) const {
        auto config = config::make_config("http://127.0.0.1:9");
        config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                          "shell://localhost/test.html"};
        // The updater fills in the placeholders itself; a request then looks like
        // /update/linux/<architecture>/0.1.0, the form the tests search for.
        config.plugins["updater"]["endpoints"] = {
            server.url("/update/{{target}}/{{arch}}/{{current_version}}")};
        config.plugins["updater"]["pubkey"] = pubkey;
        ShellSetup s{.config = std::move(config), .reports = &reports};
        s.pages["/test.html"] = html_page(kPageHelpers + script);
        s.customize = [this](runtime::ShellBuilder& builder) {
            builder.extension(update::updater_extension(
                {.extra_ca_file = certs.ca_file(), .executable = bundle / "lumevarde"}));
        };
        return s;
    }

    // Compares the whole target, not a prefix, and keeps the server's order, so index 0 is the
    // first matching request in its list. The results are copies that stay valid whatever the
    // server records afterwards.
    std::vector<ServedRequest> requests_for(std::string_view target) const {
        std::vector<ServedRequest> out;
        for (auto& r : server.requests()) {
            if (r.target == target)
                out.push_back(r);
        }
        return out;
    }
};

TEST_F(PageUpdater, ChecksDownloadsAndInstallsThroughResourceIds) {
    Reports reports;
    // Two checks, one with a header and one without, give two independent updates. The page
    // downloads with the first, provokes a wrong kind of rid and a dropped channel, installs,
    // repeats the installation with the used archive, and finally updates through the second rid.
    // It sends a single report at the end, so the order of the calls decides which resources are
    // left to count.
    auto s = setup(reports, R"(
      ;(async () => {
        const out = {}
        const first = await invoke('plugin:updater|check', { headers: [['X-Check', 'one']] })
        const second = await invoke('plugin:updater|check')
        out.first = first
        out.keys = Object.keys(first)
        out.secondRid = second.rid

        const progress = channel()
        const bytesRid = await invoke('plugin:updater|download', {
          rid: first.rid, onEvent: progress.arg, headers: [['X-Channel', 'beta']], timeout: 30000
        })
        out.bytesRid = bytesRid
        out.sent = await progress.ended
        out.events = progress.messages

        // A rid of another kind is no update.
        out.downloadWithBytesRid = await settle(
          invoke('plugin:updater|download', { rid: bytesRid, onEvent: channel().arg }))
        // A channel the page has let go of does not fail the download.
        const dropped = internals.transformCallback(() => {})
        internals.unregisterCallback(dropped)
        out.droppedChannel = await settle(
          invoke('plugin:updater|download', { rid: first.rid, onEvent: '__CHANNEL__:' + dropped }))

        out.install = await settle(invoke('plugin:updater|install',
                                          { updateRid: first.rid, bytesRid, restartAfterInstall: false }))
        out.installAgain = await settle(invoke('plugin:updater|install', { updateRid: first.rid, bytesRid }))
        // The update stays after its installation; each check's record stands alone.
        out.downloadAndInstall = await settle(invoke('plugin:updater|download_and_install',
                                                     { rid: second.rid, onEvent: channel().arg }))
        await report(out)
      })().catch((e) => report({ error: String(e) }))
    )",
                   key.pubkey_setting());
    // The checks run inside the callback because they look into the live shell: its resource table
    // is read further down, after the page has reported.
    run_shell(std::move(s), [&](bridge::Runtime& shell) {
        auto report = reports.next(60s);
        ASSERT_TRUE(report);
        const Json& out = *report;
        ASSERT_FALSE(out.contains("error")) << out.dump();

        // Both sides are arrays, so the order of the keys counts as well as their names.
        EXPECT_EQ(out["keys"],
                  Json::parse(R"(["rid","currentVersion","version","date","body","rawJson"])"));
        const Json& first = out["first"];
        EXPECT_EQ(first["currentVersion"], "0.1.0");
        EXPECT_EQ(first["version"], "0.2.0");
        EXPECT_EQ(first["date"], "2024-05-01T10:00:00Z");
        EXPECT_EQ(first["body"], "Faster start");
        EXPECT_EQ(first["rawJson"], manifest);
        EXPECT_NE(first["rid"], out["secondRid"]);

        // The closing message of a channel carries its index, which equals the number of messages
        // before it. Comparing it with the length of the array shows that the page holds as many
        // as were sent.
        EXPECT_EQ(out["sent"], out["events"].size());
        expect_progress(out["events"], archive.size(), archive.size());

        // Builds the expected error from the rid the page actually got, since rids are chosen at
        // run time.
        const auto rid_error = [](const Json& rid) {
            return Json{{"err", "The resource id " + rid.dump() + " is invalid."}};
        };
        EXPECT_EQ(out["downloadWithBytesRid"], rid_error(out["bytesRid"]));
        EXPECT_TRUE(out["droppedChannel"]["ok"].is_number_unsigned()) << out.dump();
        EXPECT_EQ(out["install"], Json({{"ok", nullptr}}));
        // The error names the archive's rid and not the update's: the first installation used the
        // archive up and removed it, while the update itself is still known.
        EXPECT_EQ(out["installAgain"], rid_error(out["bytesRid"]));
        EXPECT_EQ(out["downloadAndInstall"], Json({{"ok", nullptr}}));

        EXPECT_EQ(read_file(bundle / "lumevarde"), "new program");
        EXPECT_EQ(read_file(bundle / "data" / "notes.txt"), "0.2.0");
        // Two updates and the archive of the dropped-channel download remain.
        EXPECT_EQ(shell.pages().resources("main")->size(), 3u);

        const auto checks =
            requests_for("/update/linux/" + update::Platform::current().arch + "/0.1.0");
        // One request for each check. The calls made later with the rids work from the stored
        // result and do not ask for the manifest again.
        ASSERT_EQ(checks.size(), 2u);
        EXPECT_EQ(checks[0].header("X-Check"), "one");
        EXPECT_EQ(checks[0].header("Accept"), "application/json");
        EXPECT_EQ(checks[0].header("User-Agent"), "shell-plugin-updater/2.11.0");
        const auto downloads = requests_for("/app.tar.gz");
        // The three are the plain download, the one with the dropped channel and
        // download_and_install. The call with the archive's rid was refused without a request.
        ASSERT_EQ(downloads.size(), 3u);
        EXPECT_EQ(downloads[0].header("X-Channel"), "beta");
        // Headers given to a download replace those of its check instead of being added to them,
        // so the check's header must be absent here.
        EXPECT_EQ(downloads[0].header("X-Check"), std::nullopt);
        EXPECT_EQ(downloads[0].header("Accept"), "application/octet-stream");
        // Without headers of its own a download sends the check's.
        EXPECT_EQ(downloads[1].header("X-Check"), "one");
        // This download belongs to the second update, whose check had no headers. Finding the
        // first check's header here would mean that updates share their headers.
        EXPECT_EQ(downloads[2].header("X-Check"), std::nullopt);
    });
}

TEST_F(PageUpdater, ErrorsReachThePageAsTheirMessages) {
    Reports reports;
    // The shipped key text: a placeholder that is no base64.
    const std::string placeholder =
        config::make_config("https://example.com").plugins["updater"]["pubkey"];
    // One real download comes first and fails at the key. The calls after it are each wrong in one
    // respect: header name, header value, header shape, timeout, rid, a missing channel, or a rid
    // of the wrong kind. The page goes on after each failure, because settle() turns a rejection
    // into a value.
    auto s = setup(reports, R"(
      ;(async () => {
        const out = {}
        const update = await invoke('plugin:updater|check')
        out.rid = update.rid
        const progress = channel()
        out.placeholderKey = await settle(
          invoke('plugin:updater|download', { rid: update.rid, onEvent: progress.arg }))
        await progress.ended
        out.events = progress.messages
        out.badHeaderName = await settle(invoke('plugin:updater|check', { headers: [['bad name', 'x']] }))
        out.badHeaderValue = await settle(invoke('plugin:updater|download',
          { rid: update.rid, onEvent: channel().arg, headers: [['X-Ok', 'line\nbreak']] }))
        out.badHeaderShape = await settle(invoke('plugin:updater|check', { headers: [['only-one']] }))
        out.badTimeout = await settle(invoke('plugin:updater|check', { timeout: -1 }))
        out.unknownRid = await settle(invoke('plugin:updater|download', { rid: 1, onEvent: channel().arg }))
        out.noChannel = await settle(invoke('plugin:updater|download', { rid: update.rid }))
        out.updateAsBytes = await settle(invoke('plugin:updater|install',
                                                { updateRid: update.rid, bytesRid: update.rid }))
        out.downloadAndInstall = await settle(invoke('plugin:updater|download_and_install',
                                                     { rid: 1, onEvent: channel().arg }))
        await report(out)
      })().catch((e) => report({ error: String(e) }))
    )",
                   placeholder);
    run_shell(std::move(s), [&](bridge::Runtime& shell) {
        auto report = reports.next(60s);
        ASSERT_TRUE(report);
        const Json& out = *report;
        ASSERT_FALSE(out.contains("error")) << out.dump();
        const auto err = [](const std::string& message) { return Json{{"err", message}}; };
        // The rid is turned into text once, for comparison with a message that contains it.
        const std::string rid = out["rid"].dump();

        // The whole body arrives and is reported before the key is found wanting.
        EXPECT_EQ(out["placeholderKey"], err("Invalid symbol 95, offset 3."));
        expect_progress(out["events"], archive.size(), archive.size());
        EXPECT_EQ(out["badHeaderName"], err("invalid HTTP header name"));
        EXPECT_EQ(out["badHeaderValue"], err("failed to parse header value"));
        // A header is a pair, and a list with one element fails while the arguments are being
        // read. The message therefore names the argument and the command, unlike the two header
        // errors above, which come from a well-formed pair with unusable contents.
        EXPECT_EQ(out["badHeaderShape"],
                  err("invalid args `headers` for command `check`: invalid length 1, expected a "
                      "tuple of size 2"));
        EXPECT_EQ(out["badTimeout"],
                  err("invalid args `timeout` for command `check`: invalid value: integer `-1`, "
                      "expected u64"));
        EXPECT_EQ(out["unknownRid"], err("The resource id 1 is invalid."));
        EXPECT_EQ(out["noChannel"],
                  err("invalid args `onEvent` for command `download`: command download missing "
                      "required key onEvent"));
        // The rid is a valid one but belongs to an update where an archive is expected. A wrong
        // kind gives the same message as an unknown rid.
        EXPECT_EQ(out["updateAsBytes"], err("The resource id " + rid + " is invalid."));
        EXPECT_EQ(out["downloadAndInstall"], err("The resource id 1 is invalid."));

        // Nothing but the update was kept; the bundle is untouched.
        EXPECT_EQ(shell.pages().resources("main")->size(), 1u);
        EXPECT_EQ(read_file(bundle / "lumevarde"), "old program");
        // The single request is that of the first download. The other calls were refused before
        // anything was sent to the archive's address.
        EXPECT_EQ(requests_for("/app.tar.gz").size(), 1u);
    });
}

// A program run from a directory that is not its own, or a copy a package
// manager installed: the page gets a clear error before a byte of the
// archive is fetched, and nothing in the directory changes.
class PageUpdaterRefusal : public PageUpdater {
  protected:
    // Runs the same page against a bundle whose marker is missing (`marker` null) or has the given
    // contents, and expects both ways of downloading to fail with exactly `error`. The two extra
    // files stand for things that do not belong to the application and would be lost if the
    // directory were replaced.
    void expect_refused(const char* marker, const std::string& error) {
        write_file(bundle / "notes.txt", "the user's notes");
        write_file(bundle / "other-program", "another program");
        // SetUp() has written a valid marker, so it is removed first; otherwise the null case
        // would still find it.
        fs::remove(bundle / "bundle-identity");
        if (marker)
            write_file(bundle / "bundle-identity", marker);
        Reports reports;
        // The check is not wrapped in settle(): it has to succeed even for a bundle that may not
        // be replaced. The refusal belongs to the two calls that follow it.
        auto s = setup(reports, R"(
          ;(async () => {
            const update = await invoke('plugin:updater|check')
            const download = await settle(
              invoke('plugin:updater|download', { rid: update.rid, onEvent: channel().arg }))
            const both = await settle(invoke('plugin:updater|download_and_install',
                                             { rid: update.rid, onEvent: channel().arg }))
            await report({ download, both })
          })().catch((e) => report({ error: String(e) }))
        )",
                       key.pubkey_setting());
        run_shell(std::move(s), [&](bridge::Runtime&) {
            auto report = reports.next(60s);
            ASSERT_TRUE(report);
            EXPECT_EQ((*report)["download"], Json({{"err", error}})) << report->dump();
            EXPECT_EQ((*report)["both"], Json({{"err", error}})) << report->dump();
        });
        // An empty list proves that the refusal came before the transfer and not at the
        // installation, after the user had waited for the download.
        EXPECT_TRUE(requests_for("/app.tar.gz").empty());
        EXPECT_EQ(read_file(bundle / "lumevarde"), "old program");
        EXPECT_EQ(read_file(bundle / "notes.txt"), "the user's notes");
        EXPECT_EQ(read_file(bundle / "other-program"), "another program");
        // Looks beside the bundle, not inside it, for entries starting with the hidden name of the
        // bundle followed by a dot. None may remain after a refusal.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".Lumevarde.")) << entry;
    }
};

TEST_F(PageUpdaterRefusal, ASharedDirectoryWithoutTheMarker) {
    expect_refused(nullptr, "refusing to replace " + bundle.string() +
                                ": it is not a directory of the application's own (it holds no "
                                "bundle-identity file); install the application into a "
                                "directory of its own to receive updates");
}

TEST_F(PageUpdaterRefusal, APackageManagersCopy) {
    // The marker names the right application, so the package-manager line alone causes this
    // refusal. Its value is repeated in the message, which tells the user which tool to turn to.
    expect_refused("identifier=com.lumevarde.app\npackage-manager=dpkg\n",
                   bundle.string() +
                       " was installed by the package manager (dpkg); update the application "
                       "through the package manager instead");
}

TEST(Updater, AMalformedSettingsEntryStopsStartUp) {
    // The endpoint uses plain http, which the settings do not accept. The error ends the program
    // by itself, so there is no page to wait for and nothing to kill.
    auto app = start_app({.env = {{"LV_TEST_UPDATER_ENDPOINT", "http://127.0.0.1:9/update"}}});
    const auto status = app->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(app->stderr_text().find(
                  "error while running shell application: Error deserializing 'plugins.updater' "
                  "within your Shell configuration: The configured updater endpoint must use a "
                  "secure protocol like `https`.\n"),
              std::string::npos)
        << app->stderr_text();
}

// Processes running `program`: the restarted instance is no child of the test.
std::vector<pid_t> processes_running(const fs::path& program) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // The numeric entries of /proc are processes; a single character that is not a digit rules
        // a name out.
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // With the error_code overload a process that ended since the listing, or whose link may
        // not be read, yields an empty path that matches nothing, where the other overload would
        // throw.
        std::error_code error;
        // The kernel resolves this link to the present path of the executable and appends "
        // (deleted)" once the file is unlinked. An instance is therefore found while its program
        // file is in place under exactly this path.
        if (fs::read_symlink(entry.path() / "exe", error) == program)
            out.push_back(std::stoi(name));
    }
    return out;
}

// Waits until process `pid`, which need not be a child, has ended.
bool wait_for_end(pid_t pid, std::chrono::milliseconds deadline) {
    // waitpid() works for children alone. A pidfd can be opened for any process and becomes
    // readable when that process ends, which lets poll() do the waiting.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means the process had ended before the descriptor could be opened, which is the
    // outcome waited for. Any other error says nothing about the process and counts as not ended.
    if (fd < 0)
        return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    // poll() returns 1 when the process has ended, 0 when the deadline passes and -1 on an error,
    // so the comparison treats the last two alike.
    const bool ended = poll(&p, 1, static_cast<int>(deadline.count())) == 1;
    close(fd);
    return ended;
}

// Ends what still runs from the test's bundle, whatever happened.
struct KillProcessesOf {
    // The destructor also runs when an ASSERT leaves the test early. The tests declare this object
    // after the temporary directory and before the application, so it acts once the application
    // object is gone and while the directory still exists.
    fs::path program;
    ~KillProcessesOf() {
        for (const pid_t pid : processes_running(program))
            ::kill(pid, SIGKILL);
    }
};

const char* kUpdatePage = R"(<!doctype html><meta charset="utf-8"><script>
const internals = window.__SHELL_INTERNALS__
const invoke = internals.invoke
const post = (path, value) =>
  fetch(REPORTS + path, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) })
;(async () => {
  const version = await invoke('plugin:app|version')
  if (version !== '0.1.0') {
    await post('/restarted', { version })
    await invoke('plugin:process|exit', { code: 0 })
    return
  }
  const out = { version }
  out.update = await invoke('plugin:updater|check')
  const events = []
  let end
  const ended = new Promise((resolve) => (end = resolve))
  const onEvent = internals.transformCallback((m) => {
    if (m.end) end(m.index)
    else events[m.index] = m.message
  })
  const bytesRid = await invoke('plugin:updater|download',
                                { rid: out.update.rid, onEvent: '__CHANNEL__:' + onEvent })
  await ended
  out.events = events
  out.install = await invoke('plugin:updater|install', { updateRid: out.update.rid, bytesRid })
  await post('/installed', out)
  // Ends this instance and starts the installed program anew.
  await invoke('plugin:process|restart')
})().catch((e) => post('/failed', { error: String(e) }))
</script>)";

// The test application as an installed bundle: the program and whatever
// parts of it are built beside it, in a directory of its own, with the marker
// naming `identifier` and the version the program reports.
void make_bundle(const fs::path& at, const std::string& version, const std::string& identifier) {
    fs::create_directories(at);
    const fs::path built = testapp_path();
    // Takes the regular files whose names begin with the program's own name, so for a program
    // `app` both `app` and `app-data` are copied and unrelated build results are not. Copying
    // fails when a file of that name is already there, so `at` should not hold an earlier bundle.
    for (const auto& entry : fs::directory_iterator(built.parent_path())) {
        if (entry.is_regular_file() &&
            entry.path().filename().string().starts_with(built.filename().string())) {
            fs::copy_file(entry.path(), at / entry.path().filename());
        }
    }
    // The version comes from this file and not from the program. Two bundles made from the same
    // build thus differ in their version texts alone, and replacing the files is enough to change
    // what the program reports.
    write_file(at / "testapp-version", version + "\n");
    write_file(at / "bundle-identity", "identifier=" + identifier + "\nversion=" + version + "\n");
}

// A gzip tar of `dir` whose top-level directory is its name.
std::string make_archive(const fs::path& dir, const fs::path& file) {
    // Changing to the parent first makes the entries start with the directory's own name instead
    // of a full path. Level 1 is gzip's fastest.
    const auto tar =
        run_process({"tar", "-C", dir.parent_path().string(), "--use-compress-program=gzip -1",
                     "-cf", file.string(), dir.filename().string()});
    EXPECT_EQ(tar.exit_status, 0) << tar.err;
    return read_file(file);
}

// Every entry of a tree: type, permission bits and contents (by size and hash).
std::map<std::string, std::string> tree(const fs::path& root) {
    // Keys are paths relative to `root`, so trees in different places can be compared. Owners and
    // times are not recorded; a copy made by extracting an archive can equal its source.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes a symbolic link itself; stat would report the file it points to.
        lstat(entry.path().c_str(), &st);
        std::string d = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            // std::hash is guaranteed to give equal results for equal contents within one run of a
            // program. That suffices, since the trees compared are both read by the same test and
            // none is stored.
            const auto contents = read_file(entry.path());
            d += " " + std::to_string(contents.size()) + " #" +
                 std::to_string(std::hash<std::string>{}(contents));
        }
        out[entry.path().lexically_relative(root).string()] = d;
    }
    return out;
}

// Names in `dir` other than `keep`.
std::vector<std::string> others_in(const fs::path& dir, const fs::path& keep) {
    std::vector<std::string> out;
    // `keep` is compared as a complete path, so it must be written with the same directory prefix
    // as `dir`. A bare file name, or an empty path, excludes nothing.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path() != keep)
            out.push_back(entry.path().filename().string());
    }
    return out;
}

// Descriptors of process `pid` on files in `dir`, unnamed ones included.
int files_open_in(pid_t pid, const fs::path& dir) {
    int n = 0;
    std::error_code ec;
    // If the process has gone, the iterator starts at its end and the result is 0. Reading the
    // process's descriptors also reveals files that no directory listing shows, because the link
    // of an unlinked file still begins with its directory.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = fs::read_symlink(fd.path(), ec).string();
        // A descriptor closed during the walk sets `ec` and is skipped. The slash after the
        // directory keeps a neighbour such as `apps2` from counting as `apps`.
        if (!ec && target.starts_with(dir.string() + "/"))
            ++n;
    }
    return n;
}

long resident_kib(pid_t pid) {
    // The kernel writes a line such as "VmRSS:    51200 kB". Six characters are the label; stol
    // skips the blanks and stops at the unit, giving 51200. A process that has ended gives 0,
    // which leaves a maximum taken over several readings unchanged.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

// A page that reports its version to REPORTS/version.
const char* kVersionPage = R"(<!doctype html><meta charset="utf-8"><script>
window.__SHELL_INTERNALS__.invoke('plugin:app|version').then((version) =>
  fetch(REPORTS + '/version', { method: 'POST', mode: 'no-cors', body: JSON.stringify({ version }) }))
</script>)";

std::string with_reports(std::string page, const HttpServer& reports) {
    // Puts a quoted JavaScript string where the word stood, so `REPORTS + path` becomes a valid
    // expression. Just the first occurrence is replaced, so a page may use the word once; a page
    // without it makes replace() throw, as the position is then npos.
    page.replace(page.find("REPORTS"), 7, "'" + reports.origin() + "'");
    return page;
}

// Waits for a request to `target` and parses the body of the first one recorded. An empty result
// means the deadline passed; a body that is not JSON throws from the parser.
std::optional<Json> report_of(HttpServer& reports, const std::string& target,
                              std::chrono::milliseconds deadline = 60s) {
    if (!reports.wait_for_request(target, deadline))
        return std::nullopt;
    for (const auto& r : reports.requests()) {
        if (r.target == target)
            return Json::parse(r.body);
    }
    return std::nullopt;
}

// The whole road on the real program: a copy of the test application in a
// directory of its own is the installed bundle; the archive holds the same
// program with a higher version beside it. The page checks, downloads,
// installs and restarts, and the new instance reports its version.
TEST(Updater, APageUpdatesTheApplicationAndRestartsIntoTheNewVersion) {
    TempDir dir{"lv_e2e_update"};
    TestCertificates certs{dir.path()};
    MinisignKey key{dir.path(), "release"};
    const std::string identifier = unique_identifier();
    const fs::path bundle = dir / "Lumevarde";
    const fs::path program = bundle / "lumevarde-testapp";
    // Both bundles carry the same program and identifier. The version files are what the update
    // changes, and they are also what shows afterwards which bundle is in place.
    make_bundle(bundle, "0.1.0", identifier);
    make_bundle(dir / "new" / "Lumevarde", "0.2.0", identifier);
    const fs::path archive_file = dir / "app.tar.gz";
    // The archive is held by a shared pointer so that each reply refers to the same bytes instead
    // of copying a whole program into every response.
    const auto archive =
        std::make_shared<const std::string>(make_archive(dir / "new" / "Lumevarde", archive_file));
    const std::string signature = base64_encode(key.sign_file(archive_file));

    HttpsServer updates{certs};
    const Json manifest = {
        {"version", "0.2.0"}, {"url", updates.url("/app.tar.gz")}, {"signature", signature}};
    updates.set_handler([&](const ServedRequest& r) {
        if (r.target.starts_with("/updates/"))
            return Response::text(200, manifest.dump());
        if (r.target == "/app.tar.gz") {
            Response reply;
            reply.body = archive;
            return reply;
        }
        return Response::text(404, "");
    });
    // This server has two roles: it is the origin the application is started with and it receives
    // the page's reports. It must exist before the page is written, because its address goes into
    // the page.
    HttpServer reports;
    const fs::path assets = dir / "assets";
    fs::create_directories(assets);
    write_file(assets / "update.html", with_reports(kUpdatePage, reports));

    KillProcessesOf cleanup{program};
    // The program is started from inside the bundle, which makes the updater replace that
    // directory. The version file is given as a bare name, matching the file make_bundle writes
    // beside the program, so the instance started after the swap finds the new one.
    auto app = start_app({
        .program = program.string(),
        .origin = reports.origin(),
        .main_url = "shell://localhost/update.html",
        .assets_dir = assets.string(),
        .identifier = identifier,
        .env = {{"LV_TEST_VERSION_FILE", "testapp-version"},
                {"LV_TEST_UPDATER_ENDPOINT",
                 updates.url("/updates/{{target}}/{{arch}}/{{current_version}}")},
                {"LV_TEST_UPDATER_PUBKEY", key.pubkey_setting()},
                {"LV_TEST_CA_FILE", certs.ca_file().string()}},
    });

    const auto installed = report_of(reports, "/installed");
    ASSERT_TRUE(installed) << app->stderr_text();
    EXPECT_EQ((*installed)["version"], "0.1.0");
    EXPECT_EQ((*installed)["update"]["version"], "0.2.0");
    EXPECT_EQ((*installed)["update"]["currentVersion"], "0.1.0");
    expect_progress((*installed)["events"], archive->size(), archive->size());
    // A successful installation resolves to null; the proof that it took place is in the files
    // read next.
    EXPECT_TRUE((*installed)["install"].is_null());
    EXPECT_EQ(read_file(bundle / "testapp-version"), "0.2.0\n");
    EXPECT_EQ(read_file(bundle / "bundle-identity"),
              "identifier=" + identifier + "\nversion=0.2.0\n");
    EXPECT_EQ(others_in(dir.path(), bundle).size(), others_in(dir.path(), {}).size() - 1);

    const auto restarted = report_of(reports, "/restarted");
    ASSERT_TRUE(restarted) << app->stderr_text();
    EXPECT_EQ((*restarted)["version"], "0.2.0");
    // The page posts /failed from its catch handler. Looking for it here catches an error that
    // came after the expected reports, for instance in the restart or the exit.
    for (const auto& r : reports.requests())
        EXPECT_NE(r.target, "/failed") << r.body;
    // The old instance ended with status 0 after starting the new one, which
    // ends on its page's request.
    EXPECT_EQ(app->wait(), 0);
    // The new instance is not a child of this test and may still be on its way out. Waiting for it
    // keeps the clean-up from killing a process that should end by itself.
    for (const pid_t pid : processes_running(program))
        EXPECT_TRUE(wait_for_end(pid, 30s)) << pid;
}

// The real program killed with SIGKILL in the middle of each step of an
// update (the test application's LV_TEST_KILL_AT; the shipped program reads
// no such thing), then started again: the bundle is exactly the old or the
// new program, it runs and reports its version, and once its start-up has
// tidied up nothing is left beside it.
class KilledUpdate : public ::testing::TestWithParam<const char*> {};

TEST_P(KilledUpdate, LeavesTheOldOrTheNewProgramRunnableAndNothingBesideIt) {
    const std::string step = GetParam();
    // The swap divides the outcomes. A kill during download, verification, extraction or flushing
    // must leave the old tree, while one at the swap or the clean-up finds the new tree already in
    // place.
    const bool swapped = step == "swap" || step == "clean-up";
    TempDir dir{"lv_e2e_killed"};
    TestCertificates certs{dir.path()};
    MinisignKey key{dir.path(), "release"};
    const std::string identifier = unique_identifier();
    // The bundle gets a parent directory of its own. Keys, certificates, the archive and the new
    // tree lie outside it, so anything found beside the bundle was left by the update.
    const fs::path apps = dir / "apps";
    const fs::path bundle = apps / "Lumevarde";
    const fs::path program = bundle / "lumevarde-testapp";
    make_bundle(bundle, "0.1.0", identifier);
    make_bundle(dir / "new" / "Lumevarde", "0.2.0", identifier);
    // Both trees are recorded before the program first runs, so they describe the two permitted
    // states and not something an update has already touched.
    const auto old_tree = tree(bundle);
    const auto new_tree = tree(dir / "new" / "Lumevarde");
    const fs::path archive_file = dir / "app.tar.gz";
    const auto archive =
        std::make_shared<const std::string>(make_archive(dir / "new" / "Lumevarde", archive_file));
    const std::string signature = base64_encode(key.sign_file(archive_file));

    HttpsServer updates{certs};
    const Json manifest = {
        {"version", "0.2.0"}, {"url", updates.url("/app.tar.gz")}, {"signature", signature}};
    updates.set_handler([&](const ServedRequest& r) {
        if (r.target.starts_with("/updates/"))
            return Response::text(200, manifest.dump());
        Response reply;
        reply.body = archive;
        return reply;
    });
    HttpServer reports;
    const fs::path assets = dir / "assets";
    fs::create_directories(assets);
    write_file(assets / "update.html", with_reports(kUpdatePage, reports));
    write_file(assets / "version.html", with_reports(kVersionPage, reports));
    KillProcessesOf cleanup{program};
    // `env` is taken by value and completed with the settings common to both starts. The kill step
    // is passed for the first start alone, so the second one runs through normally.
    const auto start = [&](const std::string& page, std::map<std::string, std::string> env) {
        env["LV_TEST_VERSION_FILE"] = "testapp-version";
        env["LV_TEST_UPDATER_ENDPOINT"] =
            updates.url("/updates/{{target}}/{{arch}}/{{current_version}}");
        env["LV_TEST_UPDATER_PUBKEY"] = key.pubkey_setting();
        env["LV_TEST_CA_FILE"] = certs.ca_file().string();
        return start_app({.program = program.string(),
                          .origin = reports.origin(),
                          .main_url = "shell://localhost/" + page,
                          .assets_dir = assets.string(),
                          .identifier = identifier,
                          .env = std::move(env)});
    };

    auto killed = start("update.html", {{"LV_TEST_KILL_AT", step}});
    // An end by signal is reported as the negative signal number, here -9. The SIGTERM further
    // down gives 143, an exit status, which shows that the program handled that signal and ended
    // by itself.
    EXPECT_EQ(killed->wait(), -SIGKILL) << killed->stderr_text();
    // No waiting is needed, as the process is already dead. The page posts this report after the
    // installation has returned, so its absence confirms that every step in the list lies within
    // the update.
    EXPECT_FALSE(reports.wait_for_request("/installed", 0ms));
    // Checked before the program is started again: the bundle must be complete at the moment of
    // the kill, not repaired by the next start.
    EXPECT_EQ(tree(bundle), swapped ? new_tree : old_tree);

    // Staging directories of another program of this kind, idle for an hour
    // in the temporary directory: maybe the only copy of a program whose
    // administrator prompt is still open. Not ours to remove.
    const fs::path temp = dir / "tmp";
    for (const char* name : {"shell_current_appAbC123", "shell_updated_appXyZ789"}) {
        fs::create_directories(temp / name / "current_app");
        write_file(temp / name / "current_app" / "program", "theirs");
        // Sets the modification time back by 3600 seconds and leaves the access time as it is.
        // This has to follow the creation of the contents, because adding an entry to a directory
        // renews its modification time and would make it look recent.
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (temp / name).c_str(), times, 0), 0);
    }
    const auto others_before = tree(temp);

    // The temporary directory is handed over through TMPDIR, so that the start-up meets the two
    // foreign directories there. The version page starts no update, and whatever changes beside
    // the bundle is the work of the start-up.
    auto next = start("version.html", {{"TMPDIR", temp.string()}});
    const auto version = report_of(reports, "/version");
    ASSERT_TRUE(version) << next->stderr_text();
    EXPECT_EQ((*version)["version"], swapped ? "0.2.0" : "0.1.0");
    // The page's report does not show that the tidying is finished, since the two are not tied to
    // each other. The log line is awaited before the directories are examined.
    EXPECT_TRUE(next->wait_for_stderr("updater: leftovers checked beside " + bundle.string()))
        << next->stderr_text();
    EXPECT_EQ(others_in(apps, bundle), std::vector<std::string>{});
    // Compared a second time because the start-up has been working next to the bundle in the
    // meantime; tidying must not alter the program itself.
    EXPECT_EQ(tree(bundle), swapped ? new_tree : old_tree);
    EXPECT_EQ(tree(temp), others_before);
    next->kill(SIGTERM);
    EXPECT_EQ(next->wait(), 128 + SIGTERM) << next->stderr_text();
}

INSTANTIATE_TEST_SUITE_P(AtEveryStep, KilledUpdate,
                         ::testing::Values("download", "verify", "extract", "flush", "swap",
                                           "clean-up"),
                         [](const auto& param_info) {
                             std::string name = param_info.param;
                             // gtest allows letters, digits and underscores in the name of a
                             // parameter, so `clean-up` becomes `clean_up`. The parameter keeps
                             // its hyphen, which the test compares against.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A full disk while the real program extracts its update: the bundle lives
// on a small tmpfs that holds the program and the download but not a second
// program, far from it. The page gets the disk's error; the old program stays, runs, and
// nothing is left beside it.
TEST(Updater, AFullDiskDuringExtractionLeavesTheOldProgram) {
    TempDir dir{"lv_e2e_full"};
    TestCertificates certs{dir.path()};
    MinisignKey key{dir.path(), "release"};
    const std::string identifier = unique_identifier();
    const fs::path mount_point = dir / "small";
    fs::create_directories(mount_point);
    // The new program and its archive are made outside the small file system, so they take none of
    // the space that is measured out below.
    make_bundle(dir / "new" / "Lumevarde", "0.2.0", identifier);
    const fs::path archive_file = dir / "app.tar.gz";
    const auto archive =
        std::make_shared<const std::string>(make_archive(dir / "new" / "Lumevarde", archive_file));
    // Counts the regular files of one program. If they take 100 MiB and the archive 40 MiB, the
    // file system gets 144 MiB: with the program and the download stored, about 4 MiB are left for
    // unpacking another 100 MiB, so the space runs out during the extraction.
    std::uintmax_t bundle_size = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "new" / "Lumevarde"))
        bundle_size += entry.is_regular_file() ? entry.file_size() : 0;
    // Room for the program and the download, and a few MiB more.
    const auto size = bundle_size + archive->size() + (4 << 20);
    // Mounting needs privileges that an ordinary test run may lack, and the test is then skipped
    // instead of failing.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0,
                ("size=" + std::to_string(size) + ",mode=0755").c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    }
    // Created after the mount has succeeded, so there is something to undo. It is destroyed after
    // the application and the process clean-up but before the temporary directory, which can then
    // be removed. MNT_DETACH takes the mount out of the tree even while a file on it is still
    // open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    const fs::path bundle = mount_point / "Lumevarde";
    const fs::path program = bundle / "lumevarde-testapp";
    // The bundle is made after the mount; made earlier, it would be hidden beneath the new file
    // system and the program would not be found.
    make_bundle(bundle, "0.1.0", identifier);
    const auto old_tree = tree(bundle);

    HttpsServer updates{certs};
    const Json manifest = {{"version", "0.2.0"},
                           {"url", updates.url("/app.tar.gz")},
                           {"signature", base64_encode(key.sign_file(archive_file))}};
    updates.set_handler([&](const ServedRequest& r) {
        if (r.target.starts_with("/updates/"))
            return Response::text(200, manifest.dump());
        Response reply;
        reply.body = archive;
        return reply;
    });
    HttpServer reports;
    const fs::path assets = dir / "assets";
    fs::create_directories(assets);
    write_file(assets / "update.html", with_reports(kUpdatePage, reports));
    write_file(assets / "version.html", with_reports(kVersionPage, reports));
    KillProcessesOf cleanup{program};
    const auto start = [&](const std::string& page) {
        return start_app({.program = program.string(),
                          .origin = reports.origin(),
                          .main_url = "shell://localhost/" + page,
                          .assets_dir = assets.string(),
                          .identifier = identifier,
                          .env = {{"LV_TEST_VERSION_FILE", "testapp-version"},
                                  {"LV_TEST_UPDATER_ENDPOINT",
                                   updates.url("/updates/{{target}}/{{arch}}/{{current_version}}")},
                                  {"LV_TEST_UPDATER_PUBKEY", key.pubkey_setting()},
                                  {"LV_TEST_CA_FILE", certs.ca_file().string()}}});
    };

    auto app = start("update.html");
    const auto failed = report_of(reports, "/failed");
    // The lambda lists the requests that did arrive, with at most 300 characters of each body.
    // gtest evaluates the streamed message in the failing case alone, so it costs nothing
    // otherwise.
    ASSERT_TRUE(failed) << app->stderr_text() << [&] {
        std::string seen;
        for (const auto& r : reports.requests())
            seen += r.target + " " + r.body.substr(0, 300) + "\n";
        return seen;
    }();
    // The text is the system's message for a full disk. Finding it in the page's error rules out
    // that the update failed for another reason, such as the signature.
    EXPECT_NE((*failed)["error"].get<std::string>().find("No space left on device"),
              std::string::npos)
        << failed->dump();
    EXPECT_EQ(tree(bundle), old_tree);
    EXPECT_EQ(others_in(mount_point, bundle), std::vector<std::string>{});
    // The application was still running after the failed update, so it is ended here and its exit
    // status checked before it is started again from the same bundle.
    app->kill(SIGTERM);
    EXPECT_EQ(app->wait(), 128 + SIGTERM);

    auto again = start("version.html");
    const auto version = report_of(reports, "/version");
    ASSERT_TRUE(version) << again->stderr_text();
    EXPECT_EQ((*version)["version"], "0.1.0");
    again->kill(SIGTERM);
    EXPECT_EQ(again->wait(), 128 + SIGTERM);
}

// Hostile update servers against the real program: a body that never ends, a
// body longer than its Content-Length, a stall, a Content-Length of 10 GB.
// Each is a clear error for the page, the program's memory stays far below
// what was sent, and no file is left.
TEST(Updater, HostileServersFailClearlyInBoundedMemoryAndLeaveNoFile) {
    TempDir dir{"lv_e2e_hostile"};
    TestCertificates certs{dir.path()};
    MinisignKey key{dir.path(), "release"};
    const std::string identifier = unique_identifier();
    const fs::path apps = dir / "apps";
    const fs::path bundle = apps / "Lumevarde";
    const fs::path program = bundle / "lumevarde-testapp";
    make_bundle(bundle, "0.1.0", identifier);
    // 200 MiB, or 209715200 bytes. The same constant goes to the program as its limit and into the
    // expected messages, so the two cannot drift apart.
    constexpr std::uint64_t kLimit = 200ull << 20;

    HttpsServer updates{certs};
    // One block of 256 KiB that all replies share. Repeating it lets the server send without end
    // while the test itself holds a single copy.
    const auto piece = std::make_shared<const std::string>(256 * 1024, 'z');
    updates.set_handler([&](const ServedRequest& r) {
        if (r.target.starts_with("/updates/")) {
            // The prefix /updates/ has nine characters, so the target runs from there to the next
            // slash. In /updates/endless/<architecture>/0.1.0 that slash is at 16, and 16 - 9 = 7
            // characters give `endless`, which selects the behaviour of the archive's address.
            const auto target = r.target.substr(9, r.target.find('/', 9) - 9);
            const Json manifest = {{"version", "0.2.0"},
                                   {"url", updates.url("/archive/" + target)},
                                   {"signature", "unused"}};
            return Response::text(200, manifest.dump());
        }
        Response reply;
        reply.body = piece;
        if (r.target == "/archive/endless") {
            // Chunked framing announces no length, so the limit has to be applied to the bytes as
            // they arrive and cannot be taken from a header.
            reply.framing = Response::Framing::Chunked;
            reply.repeat = SIZE_MAX;
        } else if (r.target == "/archive/longer") {
            // The body is 262144 bytes long but the header promises 100000. Chunked framing lets
            // the server send past the announced length, which the program has to notice by
            // counting.
            reply.framing = Response::Framing::Chunked;
            reply.headers = {{"Content-Length", "100000"}};
        } else if (r.target == "/archive/stall") {
            // A first piece of 1000 bytes gets through and then nothing more comes, so this is a
            // stall in the middle of a body and not a server that never answered.
            reply.pieces = {1000, piece->size() - 1000};
            reply.stall = Response::Stall::AfterFirstPiece;
        } else if (r.target == "/archive/huge") {
            // The announced length is already above the limit. The expected error quotes exactly
            // this figure, so the decision comes from the header and not from counting.
            reply.headers = {{"Content-Length", "10000000000"}};
            reply.repeat = SIZE_MAX;
        }
        return reply;
    });
    HttpServer reports;
    const fs::path assets = dir / "assets";
    fs::create_directories(assets);
    // The four cases run one after another in the same process, each with its own check whose
    // `target` ends up in the manifest's address. A failure is kept as a value, so one case does
    // not stop the next. /started is posted first, to mark the point from which memory is
    // measured.
    write_file(assets / "hostile.html",
               with_reports(R"(<!doctype html><meta charset="utf-8"><script>
const internals = window.__SHELL_INTERNALS__
const post = (path, value) =>
  fetch(REPORTS + path, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) })
;(async () => {
  await post('/started', {})
  const out = {}
  for (const target of ['endless', 'longer', 'stall', 'huge']) {
    const update = await internals.invoke('plugin:updater|check', { target })
    const onEvent = '__CHANNEL__:' + internals.transformCallback(() => {})
    out[target] = await internals.invoke('plugin:updater|download', { rid: update.rid, onEvent })
      .then((ok) => ({ ok }), (err) => ({ err }))
  }
  await post('/done', out)
})().catch((e) => post('/failed', { error: String(e) }))
</script>)",
                            reports));
    KillProcessesOf cleanup{program};
    auto app = start_app({.program = program.string(),
                          .origin = reports.origin(),
                          .main_url = "shell://localhost/hostile.html",
                          .assets_dir = assets.string(),
                          .identifier = identifier,
                          .env = {{"LV_TEST_UPDATER_ENDPOINT",
                                   updates.url("/updates/{{target}}/{{arch}}/{{current_version}}")},
                                  {"LV_TEST_CA_FILE", certs.ca_file().string()},
                                  {"LV_TEST_DOWNLOAD_LIMIT", std::to_string(kLimit)},
                                  {"LV_TEST_STALL_MS", "1000"}}});
    // The baseline is read once the page is running, so the memory for starting the program and
    // loading the page is not counted as growth caused by the downloads.
    ASSERT_TRUE(reports.wait_for_request("/started", 60s)) << app->stderr_text();
    const long baseline = resident_kib(app->pid());
    long peak = baseline;
    std::atomic<bool> done{false};
    // `peak` is written by this thread alone while it runs and is read after the join, so it needs
    // no lock; `done` is atomic because both threads use it at the same time.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, resident_kib(app->pid()));
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto out = report_of(reports, "/done");
    // The thread is stopped before the report is checked. A failing ASSERT returns at once, and
    // destroying a thread that has not been joined would terminate the whole test program.
    done = true;
    sampler.join();
    ASSERT_TRUE(out) << app->stderr_text();

    const std::string limit = std::to_string(kLimit);
    // A download that succeeded has no `err`, which gives an empty string here and fails both
    // comparisons. The number in the middle of the message is left open, because it depends on how
    // much had arrived when the limit was passed.
    const std::string endless = (*out)["endless"].value("err", "");
    EXPECT_TRUE(endless.starts_with("the update archive is too large: ")) << out->dump();
    EXPECT_TRUE(endless.ends_with(" bytes, more than the limit of " + limit + " bytes"))
        << out->dump();
    EXPECT_EQ((*out)["longer"],
              Json({{"err", "the server sent more than the 100000 bytes it announced"}}));
    // The stall limit was set to 1000 ms, which the message expresses as 1 second.
    EXPECT_EQ((*out)["stall"],
              Json({{"err", "error sending request for url (" + updates.url("/archive/stall") +
                                "): the transfer stalled: nothing arrived for 1 second"}}));
    EXPECT_EQ((*out)["huge"],
              Json({{"err",
                     "the update archive is too large: 10000000000 bytes, more than the "
                     "limit of " +
                         limit + " bytes"}}));
    // 200 MiB went through the endless download alone.
    EXPECT_LT(peak - baseline, 64 * 1024) << "grew by " << (peak - baseline) / 1024 << " MiB";
    EXPECT_EQ(others_in(apps, bundle), std::vector<std::string>{});
    // Complements the directory listing above: a file that is unlinked but still open has no name
    // there, yet it takes up space for as long as the program runs. The check is made while the
    // program is alive, since its descriptors vanish with it.
    EXPECT_EQ(files_open_in(app->pid(), apps), 0);
    app->kill(SIGTERM);
    EXPECT_EQ(app->wait(), 128 + SIGTERM);
}

}  // namespace
}  // namespace lv::test
