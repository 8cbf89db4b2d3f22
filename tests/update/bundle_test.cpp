// Which directories the updater counts as the program's own bundle, and the
// recovery of an installation that was interrupted (update/bundle.cpp).
#include "update/bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/update/install_fixture.h"
#include "update/install.h"

namespace lv::update {
namespace {

using namespace install_test;
using test::read_file;
using test::snapshot;

// The installed bundle is the program's directory; a program run from a
// shared directory must not have that whole directory replaced.
TEST_F(Install, RefusesToReplaceWhatIsNotAnApplicationBundle) {
    // The home lies inside root, so root itself serves below as a directory that holds the home
    // directory.
    const fs::path home = root / "home";
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / ".local" / "bin");
    write_file(home / "Downloads" / "lumevarde", "a downloaded program");
    write_file(home / ".local" / "bin" / "lumevarde", "a program");
    // A link is judged by what it points to: the table expects the refusal for /usr/bin, while the
    // message still names the link.
    fs::create_symlink("/usr/bin", root / "link-to-usr-bin");
    const char* saved_home = std::getenv("HOME");
    // The rows for Downloads, .local/bin and the home itself count on HOME naming this directory.
    // The variable belongs to the whole process, so it is put back after the loop.
    setenv("HOME", home.c_str(), 1);

    const std::string system = "it is a system or shared directory, not an application bundle";
    const std::string holds_home = "it is or holds the home directory, not an application bundle";
    struct Case {
        fs::path bundle;
        fs::path executable;
        std::string why;
    };
    // The first rows vary the directory and keep the program inside it. The last two keep the real
    // bundle and vary the program: one lies elsewhere, the other is the bundle path itself, which
    // shows that "inside" means strictly below.
    const Case cases[] = {
        {"/", "/lumevarde", system},
        {"/usr", "/usr/lumevarde", system},
        {"/usr/bin", "/usr/bin/lumevarde", system},
        {"/bin", "/bin/lumevarde", system},
        {"/usr/local/bin", "/usr/local/bin/lumevarde", system},
        {"/opt", "/opt/lumevarde", system},
        {fs::temp_directory_path(), fs::temp_directory_path() / "lumevarde", system},
        {root / "link-to-usr-bin", root / "link-to-usr-bin" / "lumevarde", system},
        {home / "Downloads", home / "Downloads" / "lumevarde", system},
        {home / ".local" / "bin", home / ".local" / "bin" / "lumevarde", system},
        {home, home / "lumevarde", holds_home},
        {root.path(), root / "lumevarde", holds_home},
        {bundle, "/usr/bin/env",
         "the running program /usr/bin/env is not inside it, so it is not the application's "
         "bundle"},
        {bundle, bundle,
         "the running program " + bundle.string() +
             " is not inside it, so it is not the application's bundle"},
    };
    // Taken before the first attempt, so that the comparisons after the loop cover all refusals
    // together.
    const auto bundle_before = snapshot(bundle);
    const auto home_before = snapshot(home);
    for (const auto& c : cases) {
        InstallEnvironment env = environment();
        env.executable = c.executable;
        // A marker does not make a shared directory an application's own.
        if (!fs::is_symlink(c.bundle) && fs::is_directory(c.bundle) &&
            c.bundle.string().starts_with(root.path().string())) {
            // Written only at or below the test's root, so no real system directory is touched.
            // The link is left out because a write through it would land in /usr/bin.
            write_marker(c.bundle, "identifier=com.lumevarde.app\n");
        }
        const auto r = install(bytes_of(small_bundle()), c.bundle, env);
        ASSERT_FALSE(r) << c.bundle;
        EXPECT_EQ(r.error().code, ErrorCode::IoFailure);
        // The refusals in this test share one error code, so only the full text shows that the
        // intended rule refused.
        EXPECT_EQ(r.error().message, "refusing to replace " + c.bundle.string() + ": " + c.why);
    }
    if (saved_home)
        setenv("HOME", saved_home, 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(snapshot(bundle), bundle_before);
    auto home_now = snapshot(home);
    // The loop itself put these three markers into the home; they are taken out of the new
    // snapshot so that the rest must equal the one from before.
    for (const char* marker :
         {"bundle-identity", "Downloads/bundle-identity", ".local/bin/bundle-identity"})
        home_now.erase(marker);
    EXPECT_EQ(home_now, home_before);
    EXPECT_TRUE(runner.calls.empty());

    // The installed layout: the program alone in a directory of its own,
    // which is the program's own only with the marker naming it.
    const fs::path own = root / "prefix" / "lib" / "lumevarde";
    fs::create_directories(own);
    write_file(own / "lumevarde", "old program");
    write_file(own / "notes.txt", "the user's notes");
    const auto program =
        TarBuilder().directory("lumevarde/").file("lumevarde/lumevarde", "new", 0755).gzip_tar();
    InstallEnvironment env = environment();
    // The program lies inside the directory this time, so the marker alone decides between refusal
    // and installation.
    env.executable = own / "lumevarde";
    const std::string refused = "refusing to replace " + own.string() + ": ";
    struct Marker {
        const char* text;  // null: none
        std::string message;
    };
    // A file without an identifier line gets the same answer as no file at all. The package
    // manager's row has the right identifier and is refused all the same, with a message that does
    // not start with the common prefix.
    const Marker refusals[] = {
        {nullptr, refused +
                      "it is not a directory of the application's own (it holds no "
                      "bundle-identity file); install the application into a directory of its "
                      "own to receive updates"},
        {"identifier=com.example.other\n",
         refused + "its bundle-identity file names another application (com.example.other), not "
                   "com.lumevarde.app"},
        {"no identifier here\n", refused +
                                     "it is not a directory of the application's own (it holds "
                                     "no bundle-identity file); install the application into a "
                                     "directory of its own to receive updates"},
        {"identifier=com.lumevarde.app\npackage-manager=dpkg\n",
         own.string() +
             " was installed by the package manager (dpkg); update the application through the "
             "package manager instead"},
    };
    const auto own_before = snapshot(own);
    for (const auto& m : refusals) {
        if (m.text)
            write_marker(own, m.text);
        const auto r = install(bytes_of(program), own, env);
        ASSERT_FALSE(r) << (m.text ? m.text : "no marker");
        EXPECT_EQ(r.error().code, ErrorCode::IoFailure);
        EXPECT_EQ(r.error().message, m.message);
        // The snapshot was taken before any marker existed, so the marker has to go before the
        // comparison. In the row without one this removes nothing.
        fs::remove(own / "bundle-identity");
        EXPECT_EQ(snapshot(own), own_before);
        EXPECT_TRUE(beside_is_clean(own));
    }
    // The reader has to accept a comment line, spaces around the equals sign and a key it does not
    // know.
    write_marker(own, "# made by make install\nidentifier = com.lumevarde.app\nfuture=1\n");
    const auto r = install(bytes_of(program), own, env);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_file(own / "lumevarde"), "new");
    // The archive carries no marker, so the installation writes one itself: a single plain line,
    // with the comment and the unknown key of the old file gone. Without it the next update would
    // be refused.
    EXPECT_EQ(read_file(own / "bundle-identity"), "identifier=com.lumevarde.app\n");
    EXPECT_TRUE(beside_is_clean(own));
}

// Leftovers are known by name alone: a dot, the bundle's name, one of the endings new, download or
// old, and a suffix, six characters long in the names that must go. The suffix "toolongname" has
// eleven, so that directory must stay.
TEST_F(Install, RecoveryRemovesLeftoversButNotWhileAnInstallationRuns) {
    fs::create_directories(apps / ".Lumevarde.app.new-abc123" / "Contents");
    // A file inside makes sure that a staged directory is removed with its contents, not only when
    // it is empty.
    write_file(apps / ".Lumevarde.app.new-abc123" / "Contents" / "half", "x");
    write_file(apps / ".Lumevarde.app.download-xyz789", "archive");
    fs::create_directories(apps / ".Lumevarde.app.old-qwe456");
    // Not names of ours.
    fs::create_directories(apps / ".Lumevarde.app.new-toolongname");
    fs::create_directories(apps / "Other.app");
    {
        // Stands for a running installation. Recovery must return with nothing removed rather than
        // wait for the lock, which is released at the end of this block.
        auto lock = BundleLock::take(bundle, BundleLock::Wait::Block);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(recover_interrupted_install(bundle).empty());
    }
    auto removed = recover_interrupted_install(bundle);
    // The order of a directory listing is unspecified; sorted, the names come as download, new,
    // old.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<fs::path>{apps / ".Lumevarde.app.download-xyz789",
                                              apps / ".Lumevarde.app.new-abc123",
                                              apps / ".Lumevarde.app.old-qwe456"}));
    EXPECT_TRUE(fs::exists(apps / ".Lumevarde.app.new-toolongname"));
    EXPECT_TRUE(fs::exists(apps / "Other.app"));
    // The installed bundle stands beside the leftovers and must outlive the clean-up.
    EXPECT_TRUE(fs::exists(bundle / "Contents" / "old-only"));
}

}  // namespace
}  // namespace lv::update
