// The privileged install helper, run as root as pkexec would run it, and
// attacked as a local program would attack it: it installs only a signed,
// newer release of this application, into a directory only root can write,
// and changes nothing on disk otherwise.
#include "update/helper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "base/base64.h"
#include "tests/support/child_process.h"
#include "tests/support/minisign_key.h"
#include "tests/support/paths.h"
#include "tests/support/recording_runner.h"
#include "tests/support/tar_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace lv::update {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::MinisignKey;
using test::read_file;
using test::snapshot;
using test::TarBuilder;
using test::write_file;
using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 4242;

std::string test_helper() {
    return test::binary_dir() + "/tests/update-helper-test";
}

bool writable_by_root_alone(const fs::path& dir) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & 022) == 0;
}

// A place only root may write, from "/" down: where administrators install
// programs, and the only kind of place the helper works in.
std::optional<fs::path> protected_base() {
    for (const fs::path candidate : {"/run", "/var/lib", "/var/cache"}) {
        bool ok = true;
        for (fs::path p = candidate;; p = p.parent_path()) {
            ok = ok && writable_by_root_alone(p);
            if (p == p.root_path())
                break;
        }
        if (ok)
            return candidate;
    }
    return std::nullopt;
}

// A release as the build makes one: the installed directory, its marker
// naming the application and the version.
std::string release(const std::string& version) {
    return TarBuilder()
        .directory("lumevarde/", 0777)
        .file("lumevarde/lumevarde", "program " + version, 0775)
        .directory("lumevarde/share/", 0777)
        .file("lumevarde/share/data", "data " + version, 0666)
        .file("lumevarde/bundle-identity",
              "identifier=com.lumevarde.app\nversion=" + version + "\n")
        .gzip_tar();
}

struct Outcome {
    int status;
    std::string err;
};

class Helper : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the install helper works as root only";
        const auto base = protected_base();
        if (!base)
            GTEST_SKIP() << "no directory here that only root may write";
        m_root.emplace("lv_helper", *base);
        root = m_root->path();
        apps = root / "apps";
        bundle = apps / "lumevarde";
        fs::create_directories(bundle);
        write_file(bundle / "lumevarde", "program 0.1.0");
        write_file(bundle / "bundle-identity", "identifier=com.lumevarde.app\nversion=0.1.0\n");
        fs::create_directories(root / "victim");
        write_file(root / "victim" / "file", "keep me");
    }

    std::string signed_input(const std::string& archive, const MinisignKey& signer,
                             MinisignKey::Form form = MinisignKey::Form::Prehashed) const {
        return helper_input_header(base64_encode(signer.sign(archive, form))) + archive;
    }

    Outcome run_helper(const fs::path& target, const std::string& input,
                       std::map<std::string, std::string> env = {}) const {
        ChildProcess helper(
            {.args = {test_helper(), "install", target.string()}, .env = env, .input = input});
        const auto status = helper.wait(120s);
        return {status.value_or(-1000), helper.stderr_text()};
    }

    std::optional<test::TempDir> m_root;
    test::TempDir scratch{"lv_helper_keys"};
    MinisignKey key = MinisignKey::test_release(scratch.path());
    fs::path root, apps, bundle;
};

TEST_F(Helper, RefusesEveryAttackAndChangesNothingOnDisk) {
    MinisignKey stranger(scratch.path(), "stranger");
    const std::string newer = release("0.2.0");
    std::string tampered = signed_input(newer, key);
    tampered[tampered.size() - 40] ^= 0x20;

    // A shared directory (1777, another user's file in it) with a marker
    // planted by anyone who can write there.
    const fs::path shared = root / "shared";
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    write_file(shared / "theirs", "another user's file");
    ASSERT_EQ(lchown((shared / "theirs").c_str(), kOtherUser, kOtherUser), 0);
    write_file(shared / "bundle-identity", "identifier=com.lumevarde.app\n");
    // A bundle in a directory that an unprivileged user owns.
    const fs::path users = root / "users";
    fs::create_directories(users / "lumevarde");
    write_file(users / "lumevarde" / "bundle-identity", "identifier=com.lumevarde.app\n");
    ASSERT_EQ(lchown(users.c_str(), kOtherUser, kOtherUser), 0);
    // The bundle reached through a link that someone could point elsewhere.
    fs::create_directory_symlink(apps, root / "link");
    // A bundle below the world-writable temporary directory.
    test::TempDir temp{"lv_helper_tmp", "/tmp"};
    fs::create_directory(temp / "lumevarde");
    write_file(temp / "lumevarde" / "bundle-identity", "identifier=com.lumevarde.app\n");

    const std::string refusing = "refusing to replace ";
    struct Case {
        const char* name;
        fs::path target;
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"an unsigned archive", bundle, helper_input_header("") + newer,
         "Invalid encoding in minisign data"},
        {"an archive without its signature", bundle, newer,
         "the update must come with its signature on standard input"},
        {"a tampered archive", bundle, tampered, "The signature verification failed"},
        {"an archive signed by another key", bundle, signed_input(newer, stranger),
         "The signature was created with a different key than the one provided"},
        {"an older signed release", bundle, signed_input(release("0.0.9"), key),
         "the update archive holds version 0.0.9, which is not newer than the installed version "
         "0.1.0"},
        {"the installed release again", bundle, signed_input(release("0.1.0"), key),
         "the update archive holds version 0.1.0, which is not newer than the installed version "
         "0.1.0"},
        {"a signed archive that names no version", bundle,
         signed_input(TarBuilder().file("lumevarde/lumevarde", "x").gzip_tar(), key),
         "the update archive does not name its version (no version line in its bundle-identity "
         "file)"},
        {"a marker planted in a shared directory", shared, signed_input(newer, key),
         refusing + shared.string() + ": it can be written by users other than root"},
        {"a bundle whose parent a user owns", users / "lumevarde", signed_input(newer, key),
         refusing + (users / "lumevarde").string() + ": " + users.string() +
             " is not owned by root"},
        {"a bundle reached through a link", root / "link" / "lumevarde", signed_input(newer, key),
         refusing + (root / "link" / "lumevarde").string() + ": " + (root / "link").string() +
             " is a symbolic link"},
        {"a bundle below /tmp", temp / "lumevarde", signed_input(newer, key),
         refusing + (temp / "lumevarde").string() +
             ": /tmp can be written by users other than root"},
        {"a relative path", "apps/lumevarde", signed_input(newer, key),
         "the bundle must be given by its absolute path, without . or .. components"},
        {"a path with ..", apps / ".." / "apps" / "lumevarde", signed_input(newer, key),
         "the bundle must be given by its absolute path, without . or .. components"},
    };
    const auto before = snapshot(root);
    const auto temp_before = snapshot(temp.path());
    for (const auto& c : cases) {
        const auto outcome = run_helper(c.target, c.input);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(outcome.err, "update-helper: " + c.message + "\n") << c.name;
        EXPECT_EQ(snapshot(root), before) << c.name;
        EXPECT_EQ(snapshot(temp.path()), temp_before) << c.name;
    }
    EXPECT_EQ(run_helper(bundle, signed_input(newer, key)).status, 0);  // the control
}

TEST_F(Helper, InstallsASignedNewerReleaseOwnedByRootWithoutGroupOrWorldWrite) {
    const auto installed = run_helper(bundle, signed_input(release("0.2.0"), key));
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::map<std::string, std::string> expected = {
        {"bundle-identity", "420 file identifier=com.lumevarde.app\nversion=0.2.0\n"},
        {"lumevarde", "493 file program 0.2.0"},
        {"share", "493 dir"},
        {"share/data", "420 file data 0.2.0"},
    };
    EXPECT_EQ(snapshot(bundle, test::Times::Ignored), expected);
    struct stat st {};
    ASSERT_EQ(lstat(bundle.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);

    // A release once installed cannot be installed again, nor an older one;
    // a newer one in the older signature form can.
    const auto now = snapshot(apps);
    for (const char* version : {"0.2.0", "0.1.5"}) {
        const auto replayed = run_helper(bundle, signed_input(release(version), key));
        EXPECT_EQ(replayed.status, 1) << version;
        EXPECT_NE(replayed.err.find("not newer than the installed version 0.2.0"),
                  std::string::npos)
            << replayed.err;
        EXPECT_EQ(snapshot(apps), now);
    }
    const auto legacy =
        run_helper(bundle, signed_input(release("0.3.0"), key, MinisignKey::Form::Legacy));
    ASSERT_EQ(legacy.status, 0) << legacy.err;
    EXPECT_EQ(read_file(bundle / "lumevarde"), "program 0.3.0");
}

bool is_stopped(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

template <class F>
bool eventually(F f, std::chrono::milliseconds deadline = 60s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

// Someone who could rename entries beside the bundle swaps a link in for the
// new bundle while the helper flushes it: the helper works on what it made
// through descriptors, and swaps in nothing that it did not check.
TEST_F(Helper, ALinkSwappedInForTheNewBundleIsNeverSwappedIn) {
    const auto before = snapshot(apps);
    const auto victim_before = snapshot(root / "victim");
    ChildProcess helper({.args = {test_helper(), "install", bundle.string()},
                         .env = {{"LV_TEST_HELPER_STOP_AT", "flush"}},
                         .input = signed_input(release("0.2.0"), key)});
    ASSERT_TRUE(eventually([&] { return is_stopped(helper.pid()); })) << helper.stderr_text();
    std::string staged;
    for (const auto& entry : fs::directory_iterator(apps)) {
        if (entry.path().filename().string().starts_with(".lumevarde.new-"))
            staged = entry.path().filename().string();
    }
    ASSERT_FALSE(staged.empty());
    fs::rename(apps / staged, root / "moved");
    fs::create_directory_symlink(root / "victim", apps / staged);
    kill(helper.pid(), SIGCONT);

    EXPECT_EQ(helper.wait(120s), 1);
    EXPECT_EQ(helper.stderr_text(),
              "update-helper: cannot swap the new bundle into place: " + (apps / staged).string() +
                  " was replaced during the installation\n");
    EXPECT_EQ(snapshot(apps), before);
    EXPECT_EQ(snapshot(root / "victim"), victim_before);
    // What the helper wrote went with it, wherever its directory was moved.
    EXPECT_TRUE(fs::is_empty(root / "moved"));
}

// The installer's side: where the user may not write, it hands pkexec the
// helper and the bundle as separate arguments, and the signature and archive
// on standard input; a cancelled prompt leaves everything as it was.
TEST_F(Helper, TheInstallerHandsTheReleaseToTheHelperThroughPkexec) {
    // Quotes, spaces and a command substitution are data, not shell syntax.
    const fs::path odd = apps / "Lume 'va\"rde $(touch pwned)";
    fs::rename(bundle, odd);
    test::RecordingRunner runner;
    runner.helper = test_helper();
    const std::string archive = release("0.2.0");
    const InstallEnvironment environment{.identifier = "com.lumevarde.app",
                                         .version = "0.2.0",
                                         .signature = base64_encode(key.sign(archive)),
                                         .executable = odd / "lumevarde",
                                         .runner = &runner,
                                         .can_write = [](const fs::path&) { return false; }};
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(archive.data()),
                                              archive.size());
    const std::vector<std::string> pkexec = {"pkexec", (odd / "update-helper").string(), "install",
                                             odd.string()};

    const auto before = snapshot(apps);
    runner.prompt = test::RecordingRunner::Prompt::Cancelled;
    auto r = install(bytes, odd, environment);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to move the new app into place");
    EXPECT_EQ(runner.calls, std::vector<std::vector<std::string>>{pkexec});
    EXPECT_EQ(snapshot(apps), before);

    runner.calls.clear();
    runner.prompt = test::RecordingRunner::Prompt::Granted;
    r = install(bytes, odd, environment);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(runner.calls,
              (std::vector<std::vector<std::string>>{pkexec, {"touch", odd.string()}}));
    EXPECT_EQ(read_file(odd / "lumevarde"), "program 0.2.0");
    EXPECT_FALSE(fs::exists(apps / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    // A signature that does not cover the archive: the helper refuses.
    runner.calls.clear();
    InstallEnvironment forged = environment;
    forged.signature = base64_encode(key.sign(release("9.9.9")));
    r = install(bytes, odd, forged);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to move the new app into place");
    EXPECT_EQ(runner.helper_statuses, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace lv::update
