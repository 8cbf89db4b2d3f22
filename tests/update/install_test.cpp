/*
 * These tests run whole installations of a gzipped tar archive over an existing bundle and judge
 * the result by comparing snapshots of the directory tree taken before and after. The fixture
 * supplies the bundle, its surroundings and an environment whose exchange, rename, runner and step
 * hooks a test can replace to force a failure at a chosen point. A success must leave the new tree
 * in place. A refused or failed installation must leave the old one recoverable, and with one
 * exception still in place. Most tests end by checking that no working directory remains beside
 * the bundle.
 */
#include "update/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>

#include "tests/support/process.h"
#include "tests/support/recording_runner.h"
#include "tests/support/tar_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/update/install_fixture.h"

namespace lv::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RecordingRunner;
using test::snapshot;
using test::TarBuilder;
using test::Times;
using test::write_file;
using namespace install_test;

// Covers the whole mapping from archive entries to disk. The set-id and sticky bits are dropped on
// the way: 04755 arrives as 0755, 02775 as 0775 and 01600 as 0600. Directory times must hold
// although files are written into the directories, and an absolute symbolic link such as the one
// to /usr/share is installed as it stands.
TEST_F(Install, InstallsFoldersFilesLinksModesAndTimes) {
    constexpr std::time_t t1 = 1600000000, t2 = 1650000000, t3 = 1690000000;
    const std::string data(70000, '\x7f');
    const auto archive =
        TarBuilder()
            .directory("Lumevarde.app/", 0755, t1)
            .directory("Lumevarde.app/Contents/", 0750, t1)
            .directory("Lumevarde.app/Contents/MacOS/", 0755, t2)
            .file("Lumevarde.app/Contents/MacOS/lumevarde", "new binary", 04755, t2)
            .hardlink("Lumevarde.app/Contents/MacOS/lumevarde-helper",
                      "Lumevarde.app/Contents/MacOS/lumevarde")
            .file("Lumevarde.app/Contents/MacOS/tool", "#!/bin/sh\n", 02775, t3)
            .file("Lumevarde.app/Contents/Resources/deep/nested/data.bin", data, 01600, t3)
            .file("Lumevarde.app/Contents/Info.plist", "new plist", 0644, t2)
            .symlink("Lumevarde.app/Contents/Frameworks", "Resources/deep")
            .symlink("Lumevarde.app/Contents/system", "/usr/share")
            .gzip_tar();
    // The minute of slack absorbs the loss of fractions: st_mtime is read in whole seconds and
    // could otherwise lie just before a start time taken in the same second.
    const auto before_install = std::chrono::system_clock::now() - std::chrono::minutes(1);

    const auto r = install(bytes_of(archive), bundle, environment());
    ASSERT_TRUE(r) << r.error().message;

    auto snap = snapshot(bundle);
    // Modes are printed in decimal: 488 is 0750, 493 is 0755, 509 is 0775, 420 is 0644, 384 is
    // 0600 and 511 is 0777. The 70000-byte file appears as its size and a hash instead of its
    // text. Entries copied from snap equal themselves, so this comparison says nothing about their
    // contents; the marker and Resources get a check of their own below.
    const std::map<std::string, std::string> expected = {
        {"Contents", "488 dir @1600000000"},
        {"Contents/Frameworks", "511 link Resources/deep"},
        {"Contents/Info.plist", "420 file new plist @1650000000"},
        {"Contents/MacOS", "493 dir @1650000000"},
        {"Contents/MacOS/lumevarde", "493 file new binary @1650000000"},
        {"Contents/MacOS/lumevarde-helper", "493 file new binary @1650000000"},
        {"Contents/MacOS/tool", "509 file #!/bin/sh\n @1690000000"},
        {"Contents/Resources", snap["Contents/Resources"]},  // made on the way, time of the run
        {"Contents/Resources/deep", snap["Contents/Resources/deep"]},
        {"Contents/Resources/deep/nested", snap["Contents/Resources/deep/nested"]},
        {"Contents/Resources/deep/nested/data.bin",
         "384 file 70000 bytes #" + std::to_string(std::hash<std::string>{}(data)) +
             " @1690000000"},
        {"Contents/system", "511 link /usr/share"},
        // Written by the installation, with the time of the run.
        {"bundle-identity", snap["bundle-identity"]},
    };
    // Comparing whole maps also catches surplus entries, which a lookup of each expected path
    // would miss.
    EXPECT_EQ(snap, expected);
    EXPECT_TRUE(snap["bundle-identity"].starts_with("420 file identifier=com.lumevarde.app\n"));
    EXPECT_TRUE(snap["Contents/Resources"].starts_with("493 dir"));

    struct stat a {
    }, b{}, top{};
    stat((bundle / "Contents/MacOS/lumevarde").c_str(), &a);
    stat((bundle / "Contents/MacOS/lumevarde-helper").c_str(), &b);
    // One inode under both names shows that the hard link was made as a link and not as a second
    // copy. A link count of exactly 2 rules out a further name left over elsewhere.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    // The bundle itself takes the top-level entry's mode, then `touch` renews its time.
    stat(bundle.c_str(), &top);
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so one of them set by
    // mistake would fail here.
    EXPECT_EQ(top.st_mode & 07777, 0755u);
    // The archive gives the top directory the time 1600000000, far before this run, so a recent
    // time proves that the archived one did not survive.
    EXPECT_GE(std::chrono::system_clock::from_time_t(top.st_mtime), before_install);

    // An exact comparison: touching the bundle is the single command an installation hands to the
    // runner.
    EXPECT_EQ(runner.calls, (std::vector<std::vector<std::string>>{{"touch", bundle.string()}}));
    EXPECT_TRUE(beside_is_clean());
}

// A round trip through the real tar program, so that the extractor is not checked against
// TarBuilder's idea of the format alone. The installed tree must equal the source tree, times
// included.
TEST_F(Install, InstallsAnArchiveMadeByTar) {
    const fs::path src = root / "src" / "Lumevarde.app";
    fs::create_directories(src / "Contents" / "MacOS");
    write_file(src / "Contents" / "MacOS" / "lumevarde", "binary");
    fs::permissions(src / "Contents" / "MacOS" / "lumevarde", fs::perms(0755));
    fs::create_hard_link(src / "Contents" / "MacOS" / "lumevarde", src / "Contents" / "hard");
    fs::create_symlink("MacOS/lumevarde", src / "Contents" / "soft");
    // No file lies below this directory, so it reaches the bundle only if its own archive entry is
    // honoured.
    fs::create_directories(src / "Contents" / "Resources" / "empty");
    // With -C the entry names start at Lumevarde.app instead of carrying the path of the temporary
    // directory.
    const auto tar = test::run_process(
        {"tar", "-C", (root / "src").string(), "-czf", (root / "a.tgz").string(), "Lumevarde.app"});
    ASSERT_EQ(tar.exit_status, 0) << tar.err;

    const auto r = install(bytes_of(read_file(root / "a.tgz")), bundle, environment());
    ASSERT_TRUE(r) << r.error().message;
    auto installed = snapshot(bundle);
    // The marker is written by the installation and has no counterpart in the source. Erasing it
    // makes the trees comparable, and the count of 1 proves that it was there.
    EXPECT_EQ(installed.erase("bundle-identity"), 1u);
    EXPECT_EQ(installed, snapshot(src));
}

// Each archive must be refused as a whole. Many begin with a harmless entry, so that extraction is
// already under way when the bad one is met and the partial result has to be cleaned up as well.
TEST_F(Install, RefusesHostileArchivesAndTouchesNothingOutside) {
    const std::string good = "Lumevarde.app/Contents/ok";
    // The reason is only a part of the expected message, which may name the entry and add other
    // context around it.
    struct Case {
        const char* name;
        std::string archive;
        const char* reason;
    };
    // Links that point outside are not refused for that alone; what is refused is a later entry
    // that would be written or linked through one. A path with one `..` after the top directory is
    // refused just like the one with three, so the leading component does not buy a step up. The
    // last archive loses everything after its first 300 bytes, which ends the gzip stream early.
    const Case cases[] = {
        {"a ../ entry",
         TarBuilder().file(good, "x").file("Lumevarde.app/../outside/victim", "owned").gzip_tar(),
         "it leaves the extraction directory"},
        {"a deeper ../ entry",
         TarBuilder().file(good, "x").file("Lumevarde.app/a/../../../outside/new", "x").gzip_tar(),
         "it leaves the extraction directory"},
        {"an absolute path",
         TarBuilder().file(good, "x").file((outside / "absolute").string(), "owned").gzip_tar(),
         "absolute path"},
        {"a file through a symbolic link",
         TarBuilder()
             .file(good, "x")
             .symlink("Lumevarde.app/escape", outside.string())
             .file("Lumevarde.app/escape/pwned", "owned")
             .gzip_tar(),
         "through a symbolic link"},
        {"a relative link, then a file through it",
         TarBuilder()
             .symlink("Lumevarde.app/up", "../../outside")
             .file("Lumevarde.app/up/victim", "owned")
             .gzip_tar(),
         "through a symbolic link"},
        {"a file over a symbolic link",
         TarBuilder()
             .symlink("Lumevarde.app/victim", (outside / "victim").string())
             .file("Lumevarde.app/victim", "owned")
             .gzip_tar(),
         "through a symbolic link"},
        {"a hard link out",
         TarBuilder()
             .file(good, "x")
             .hardlink("Lumevarde.app/h", "Lumevarde.app/../outside/victim")
             .gzip_tar(),
         "it leaves the extraction directory"},
        {"a hard link through a symbolic link",
         TarBuilder()
             .symlink("Lumevarde.app/s", outside.string())
             .hardlink("Lumevarde.app/h", "Lumevarde.app/s/victim")
             .gzip_tar(),
         "its link target leaves the extraction directory"},
        {"a hard link to an absolute path",
         TarBuilder().hardlink("Lumevarde.app/h", (outside / "victim").string()).gzip_tar(),
         "absolute path"},
        {"a device", TarBuilder().file(good, "x").device("Lumevarde.app/null").gzip_tar(),
         "only directories, files and links are allowed"},
        {"bytes that are not gzip", "PK\x03\x04 definitely not a tarball",
         "Unrecognized archive format"},
        {"a cut-off archive",
         TarBuilder()
             .file(good, std::string(200000, 'z'))
             .file("Lumevarde.app/b", std::string(200000, 'q'))
             .gzip_tar()
             .substr(0, 300),
         "truncated gzip input"},
    };
    // Both snapshots are taken once, before the loop. Damage done by one case would therefore also
    // show in the cases after it.
    const auto bundle_before = snapshot(bundle);
    const auto outside_before = snapshot(outside);
    for (const auto& c : cases) {
        const auto r = install(bytes_of(c.archive), bundle, environment());
        // The assertion stops the test here, because reading error() below needs a failed result.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, ErrorCode::IoFailure) << c.name;
        EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
        EXPECT_EQ(snapshot(bundle), bundle_before) << c.name;
        EXPECT_EQ(snapshot(outside), outside_before) << c.name;
        EXPECT_TRUE(beside_is_clean()) << c.name;
        EXPECT_FALSE(fs::exists(root / "absolute")) << c.name;
    }
    // The runner collects calls over all cases, so one check after the loop shows that no refused
    // archive got as far as the touch.
    EXPECT_TRUE(runner.calls.empty());
}

// The two bundles trade places in one step; a swap that fails leaves the old
// one where it was and nothing beside it.
TEST_F(Install, AFailedSwapLeavesTheOldBundle) {
    const auto before = snapshot(bundle);
    InstallEnvironment env = environment();
    int exchanges = 0;
    // EIO stands for a real failure of the exchange, unlike the EINVAL in the next test, which
    // means that the file system does not offer it. Only the latter may lead to the fallback with
    // two renames.
    env.exchange = [&](int, const char*, const char*) {
        ++exchanges;
        errno = EIO;
        return -1;
    };
    const auto r = install(bytes_of(small_bundle()), bundle, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::IoFailure);
    EXPECT_EQ(r.error().message, "cannot swap the new bundle into place: Input/output error");
    // Exactly one call: the exchange is not tried again after an error.
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(snapshot(bundle), before);
    EXPECT_TRUE(beside_is_clean());
    EXPECT_TRUE(runner.calls.empty());
}

// Where the file system cannot exchange two directories, the old bundle goes
// aside beside it and the new one takes its place; when that fails, the old
// one comes back, and if even that fails it is kept, named in the error, and
// put back by the next start.
TEST_F(Install, WithoutAnExchangeTwoRenamesAndTheOldBundleComesBack) {
    // EINVAL is what Linux reports when a file system does not support the exchange flag of
    // renameat2.
    const auto unsupported = [](int, const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    // Both names are relative to the same directory descriptor, so the renames stay within the
    // bundle's parent directory.
    const auto rename_entry = [](int dir, const char* from, const char* to) {
        return renameat(dir, from, dir, to);
    };
    {
        InstallEnvironment env = environment();
        env.exchange = unsupported;
        const auto r = install(bytes_of(small_bundle()), bundle, env);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(read_file(bundle / "Contents/MacOS/lumevarde"), "new binary");
        // A path the new bundle does not contain must be gone: the tree is replaced, not merged
        // into the old one.
        EXPECT_FALSE(fs::exists(bundle / "Contents/old-only"));
        EXPECT_TRUE(beside_is_clean());
    }
    // Taken after the first block, so from here on the old bundle is the one that block installed.
    const auto before = snapshot(bundle);
    {
        InstallEnvironment env = environment();
        env.exchange = unsupported;
        std::vector<std::pair<std::string, std::string>> renames;
        // Fails by source name. Moving the old bundle aside starts from Lumevarde.app and moving
        // it back starts from the name it was kept under, so both go through; only the step that
        // puts the new bundle in place is hit.
        env.rename = [&](int dir, const char* from, const char* to) {
            // Recorded before the failure is decided, so the failed attempt counts among the
            // three.
            renames.emplace_back(from, to);
            if (std::string_view(from).starts_with(".Lumevarde.app.new-")) {
                errno = EIO;
                return -1;
            }
            return rename_entry(dir, from, to);
        };
        const auto r = install(bytes_of(small_bundle()), bundle, env);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "cannot move the new bundle into place: Input/output error");
        ASSERT_EQ(renames.size(), 3u);  // aside, into place (failed), back
        EXPECT_EQ(renames[2].second, "Lumevarde.app");
        EXPECT_EQ(snapshot(bundle), before);
        EXPECT_TRUE(beside_is_clean());
    }
    {
        InstallEnvironment env = environment();
        env.exchange = unsupported;
        // Fails by target name this time. The move aside has another target and succeeds, while
        // both putting the new bundle in place and restoring the old one aim at Lumevarde.app and
        // fail.
        env.rename = [&](int dir, const char* from, const char* to) {
            if (std::string_view(to) == "Lumevarde.app") {
                errno = EIO;
                return -1;
            }
            return rename_entry(dir, from, to);
        };
        const auto r = install(bytes_of(small_bundle()), bundle, env);
        ASSERT_FALSE(r);
        const std::string prefix =
            "cannot move the new bundle into place: Input/output error; the previous bundle is "
            "kept at ";
        ASSERT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
        // The path is cut out of the message, so nothing may follow it there; a trailing word
        // would become part of the path and fail the checks below.
        const fs::path kept = r.error().message.substr(prefix.size());
        EXPECT_EQ(kept.parent_path(), apps);
        EXPECT_TRUE(kept.filename().string().starts_with(".Lumevarde.app.old-"));
        EXPECT_EQ(snapshot(kept), before);
        // This is the one outcome in these tests where no bundle stands at its usual place, which
        // is why the recovery below matters.
        EXPECT_FALSE(fs::exists(bundle));
        // The next start puts it back.
        EXPECT_EQ(recover_interrupted_install(bundle), std::vector<fs::path>{bundle});
        EXPECT_EQ(snapshot(bundle), before);
        EXPECT_TRUE(beside_is_clean());
    }
}

// A random file that does not compress.
std::string noise(size_t size, unsigned seed) {
    // The generator's sequence is fixed by the C++ standard, so the same seed gives the same bytes
    // on each call.
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

// A bundle with several files and directories, so that a kill can land in
// the middle of each step.
std::string larger_bundle(const std::string& version) {
    // Twenty files of about 20000 bytes are spread over r0 to r3 by i % 4, so f7 lands in r3. The
    // noise depends on i alone; the version put before it is what makes each file differ between
    // two bundles.
    TarBuilder tar;
    tar.directory("Lumevarde.app/");
    tar.file("Lumevarde.app/Contents/MacOS/lumevarde", "binary " + version, 0755);
    for (int i = 0; i < 20; ++i) {
        tar.file(
            "Lumevarde.app/Contents/Resources/r" + std::to_string(i % 4) + "/f" + std::to_string(i),
            version + noise(20000, static_cast<unsigned>(i)));
    }
    return tar.gzip_tar();
}

// The steps reported through the hook are exactly these four. Download and Verify exist as steps
// too but are not reported by install(), so they appear only in the check of the names.
TEST_F(Install, TheStepsComeInOrderAndRecoveryFindsNothingAfterASuccess) {
    std::vector<InstallStep> steps;
    InstallEnvironment env = environment();
    env.on_step = [&](InstallStep s) { steps.push_back(s); };
    ASSERT_TRUE(install(bytes_of(larger_bundle("2")), bundle, env));
    EXPECT_EQ(steps, (std::vector<InstallStep>{InstallStep::Extract, InstallStep::Flush,
                                               InstallStep::Swap, InstallStep::CleanUp}));
    EXPECT_TRUE(recover_interrupted_install(bundle).empty());
    // Each step must survive the way to its name and back, which also shows that no two of these
    // steps share a name.
    for (auto step : {InstallStep::Download, InstallStep::Verify, InstallStep::Extract,
                      InstallStep::Flush, InstallStep::Swap, InstallStep::CleanUp}) {
        EXPECT_EQ(step_from_name(step_name(step)), step);
    }
    EXPECT_EQ(step_from_name("nothing"), std::nullopt);
}

// SIGKILL in the middle of each step of the swap, in a child process: the
// bundle is always exactly the old or the new one, and the next start's
// recovery leaves nothing beside it.
TEST_F(Install, AKillAtAnyStepLeavesTheOldOrTheNewBundleAndRecoveryTidiesUp) {
    const std::string old_archive = larger_bundle("1");
    const std::string new_archive = larger_bundle("2");
    // The fixture's bundle is replaced by a bare one that holds only the marker, and both
    // reference trees are then made by undisturbed installations.
    fs::remove_all(bundle);
    fs::create_directories(bundle);
    write_marker(bundle, "identifier=com.lumevarde.app\n");
    ASSERT_TRUE(install(bytes_of(old_archive), bundle, environment()));
    // Times are ignored because directories made on the way and the marker carry the time of each
    // run.
    const auto old_tree = snapshot(bundle, Times::Ignored);
    ASSERT_TRUE(install(bytes_of(new_archive), bundle, environment()));
    const auto new_tree = snapshot(bundle, Times::Ignored);
    // Were the trees equal, the comparison after each kill could not tell old from new.
    ASSERT_NE(old_tree, new_tree);

    for (auto kill_at :
         {InstallStep::Extract, InstallStep::Flush, InstallStep::Swap, InstallStep::CleanUp}) {
        // Puts the old version back, since the rounds killed late leave the new one in place.
        ASSERT_TRUE(install(bytes_of(old_archive), bundle, environment()));
        const pid_t child = fork();
        // The child works on the same directories as the parent. SIGKILL cannot be caught, so no
        // destructor or error path tidies up, as in a power cut of the process. If the step is
        // never reached, _exit() ends the child without running the test framework's exit code,
        // and the parent's WIFSIGNALED check fails.
        if (child == 0) {
            InstallEnvironment env = environment();
            env.runner = &process_runner();
            env.on_step = [kill_at](InstallStep s) {
                if (s == kill_at)
                    raise(SIGKILL);
            };
            (void)install(bytes_of(new_archive), bundle, env);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << step_name(kill_at);
        const auto now = snapshot(bundle, Times::Ignored);
        // The Swap hook fires when the bundles have already traded places, so a kill there shows
        // the new tree, while one during Extract or Flush shows the old.
        const bool swapped = kill_at == InstallStep::Swap || kill_at == InstallStep::CleanUp;
        EXPECT_EQ(now, swapped ? new_tree : old_tree) << step_name(kill_at);
        // Proves that the kill really left something behind; otherwise the recovery check would
        // pass without any work done.
        EXPECT_FALSE(beside_is_clean()) << step_name(kill_at);
        EXPECT_EQ(recover_interrupted_install(bundle).size(), 1u) << step_name(kill_at);
        EXPECT_TRUE(beside_is_clean()) << step_name(kill_at);
        // Recovery may only remove the leftover; it must not turn a new bundle back into the old
        // one or the reverse.
        EXPECT_EQ(snapshot(bundle, Times::Ignored), now) << step_name(kill_at);
    }
}

// A full disk while the new bundle is extracted: the bundle lives on a small
// tmpfs of its own, and the archive does not fit beside it.
TEST_F(Install, AFullDiskDuringExtractionLeavesTheOldBundle) {
    const fs::path mount_point = root / "small";
    fs::create_directories(mount_point);
    // Counting file contents alone, the old bundle takes 600 KiB of the 2048 KiB. The first new
    // file brings that to 1500 KiB and still fits; the second would need 2400 KiB, so space runs
    // out in the middle of extraction.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    // Unmounts on each way out of the test, including the early return of a failed assertion. It
    // is created only after the mount succeeded, and MNT_DETACH lets the unmount go through even
    // while something there is still in use.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    const fs::path small_bundle_dir = mount_point / "Lumevarde.app";
    fs::create_directories(small_bundle_dir / "Contents" / "MacOS");
    write_file(small_bundle_dir / "Contents" / "MacOS" / "lumevarde", noise(600 * 1024, 1));
    write_marker(small_bundle_dir, "identifier=com.lumevarde.app\n");
    const auto before = snapshot(small_bundle_dir);
    const auto archive = TarBuilder()
                             .directory("Lumevarde.app/")
                             .file("Lumevarde.app/Contents/MacOS/lumevarde", noise(900 * 1024, 2))
                             .file("Lumevarde.app/Contents/data", noise(900 * 1024, 3))
                             .gzip_tar();
    const auto r = install(bytes_of(archive), small_bundle_dir, environment(small_bundle_dir));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::IoFailure);
    EXPECT_NE(r.error().message.find("No space left on device"), std::string::npos)
        << r.error().message;
    EXPECT_EQ(snapshot(small_bundle_dir), before);
    // The partial tree must be deleted too, or the small disk would stay full and the next attempt
    // would fail as well.
    EXPECT_TRUE(beside_is_clean(small_bundle_dir));
}

}  // namespace
}  // namespace lv::update
