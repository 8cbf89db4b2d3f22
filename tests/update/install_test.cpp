#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "tests/support/process.h"
#include "tests/support/tar_builder.h"
#include "tests/support/temp_dir.h"

namespace lv::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TarBuilder;
using test::write_file;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Everything about a tree that an installation may change: per entry its
// type, permission bits, link target or contents, and (with kTimes) times.
enum class Times { Kept, Ignored };
std::map<std::string, std::string> snapshot(const fs::path& root, Times times = Times::Kept) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root)))
        return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const auto& p = it->path();
        struct stat st {};
        lstat(p.c_str(), &st);
        std::string d = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
            d += "link " + fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            d += "dir";
        } else {
            // Small contents as they are, large ones by size and hash.
            const std::string contents = read_file(p);
            d += "file " + (contents.size() <= 64
                                ? contents
                                : std::to_string(contents.size()) + " bytes #" +
                                      std::to_string(std::hash<std::string>{}(contents)));
        }
        if (times == Times::Kept && !S_ISLNK(st.st_mode))
            d += " @" + std::to_string(st.st_mtime);
        out[p.lexically_relative(root).string()] = d;
    }
    return out;
}

// A stand-in for the privileged runner: `pkexec` would ask an administrator,
// which no test can do. It records every command line it is given; `touch`
// runs for real, and for `pkexec` it either runs the command after "pkexec"
// directly (a granted prompt: the tests may write the bundle's directory) or
// answers as a cancelled prompt does.
class RecordingRunner final : public CommandRunner {
  public:
    enum class Prompt { Granted, Cancelled, GrantedButNewBundleGone };
    Prompt prompt = Prompt::Cancelled;
    std::vector<std::vector<std::string>> calls;

    Result<int> run(const std::vector<std::string>& argv) override {
        calls.push_back(argv);
        if (argv.at(0) != "pkexec")
            return process_runner().run(argv);
        if (prompt == Prompt::Cancelled)
            return 126;
        if (prompt == Prompt::GrantedButNewBundleGone)
            fs::remove_all(argv.at(6));
        return process_runner().run({argv.begin() + 1, argv.end()});
    }
};

class Install : public ::testing::Test {
  protected:
    test::TempDir root{"lv_install"};
    fs::path temp = root / "tmp";
    fs::path apps = root / "Apps";
    fs::path bundle = apps / "Lumevarde.app";
    fs::path outside = root / "outside";
    RecordingRunner runner;

    void SetUp() override {
        fs::create_directories(temp);
        fs::create_directories(outside);
        write_file(outside / "victim", "keep me");
        fs::create_directories(bundle / "Contents" / "MacOS");
        write_file(bundle / "Contents" / "MacOS" / "lumevarde", "old binary");
        fs::permissions(bundle / "Contents" / "MacOS" / "lumevarde", fs::perms(0755));
        write_file(bundle / "Contents" / "old-only", "old");
    }

    InstallEnvironment environment(const fs::path& installed = {}) {
        const fs::path b = installed.empty() ? bundle : installed;
        return {.temp_dir = temp,
                .runner = &runner,
                .executable = b / "Contents" / "MacOS" / "lumevarde"};
    }

    bool temp_is_empty() const { return fs::is_empty(temp); }

    static std::string small_bundle() {
        return TarBuilder()
            .directory("Lumevarde.app/")
            .file("Lumevarde.app/Contents/MacOS/lumevarde", "new binary", 0755)
            .gzip_tar();
    }
};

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
    const auto before_install = std::chrono::system_clock::now() - std::chrono::minutes(1);

    const auto r = install(bytes_of(archive), bundle, environment());
    ASSERT_TRUE(r) << r.error().message;

    auto snap = snapshot(bundle);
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
    };
    EXPECT_EQ(snap, expected);
    EXPECT_TRUE(snap["Contents/Resources"].starts_with("493 dir"));

    struct stat a {
    }, b{}, top{};
    stat((bundle / "Contents/MacOS/lumevarde").c_str(), &a);
    stat((bundle / "Contents/MacOS/lumevarde-helper").c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    // The bundle itself takes the top-level entry's mode, then `touch` renews its time.
    stat(bundle.c_str(), &top);
    EXPECT_EQ(top.st_mode & 07777, 0755u);
    EXPECT_GE(std::chrono::system_clock::from_time_t(top.st_mtime), before_install);

    EXPECT_EQ(runner.calls, (std::vector<std::vector<std::string>>{{"touch", bundle.string()}}));
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(Install, InstallsAnArchiveMadeByTar) {
    const fs::path src = root / "src" / "Lumevarde.app";
    fs::create_directories(src / "Contents" / "MacOS");
    write_file(src / "Contents" / "MacOS" / "lumevarde", "binary");
    fs::permissions(src / "Contents" / "MacOS" / "lumevarde", fs::perms(0755));
    fs::create_hard_link(src / "Contents" / "MacOS" / "lumevarde", src / "Contents" / "hard");
    fs::create_symlink("MacOS/lumevarde", src / "Contents" / "soft");
    fs::create_directories(src / "Contents" / "Resources" / "empty");
    const auto tar = test::run_process(
        {"tar", "-C", (root / "src").string(), "-czf", (root / "a.tgz").string(), "Lumevarde.app"});
    ASSERT_EQ(tar.exit_status, 0) << tar.err;

    const auto r = install(bytes_of(read_file(root / "a.tgz")), bundle, environment());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(snapshot(bundle), snapshot(src));
}

TEST_F(Install, RefusesHostileArchivesAndTouchesNothingOutside) {
    const std::string good = "Lumevarde.app/Contents/ok";
    struct Case {
        const char* name;
        std::string archive;
        const char* reason;
    };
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
    const auto bundle_before = snapshot(bundle);
    const auto outside_before = snapshot(outside);
    for (const auto& c : cases) {
        const auto r = install(bytes_of(c.archive), bundle, environment());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, UpdateErrorKind::IoFailure) << c.name;
        EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
        EXPECT_EQ(snapshot(bundle), bundle_before) << c.name;
        EXPECT_EQ(snapshot(outside), outside_before) << c.name;
        EXPECT_TRUE(temp_is_empty()) << c.name;
        EXPECT_FALSE(fs::exists(root / "absolute")) << c.name;
    }
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(Install, AFailedMoveIntoPlaceBringsTheOldBundleBack) {
    const auto before = snapshot(bundle);
    InstallEnvironment env = environment();
    std::vector<std::pair<fs::path, fs::path>> renames;
    env.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
        renames.emplace_back(from, to);
        if (from.filename().string().starts_with("shell_updated_app")) {
            return std::make_error_code(std::errc::io_error);
        }
        return fs::rename(from, to), std::error_code{};
    };
    const auto r = install(bytes_of(small_bundle()), bundle, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, UpdateErrorKind::IoFailure);
    EXPECT_EQ(r.error().message, "cannot move the new bundle into place: Input/output error");
    EXPECT_EQ(snapshot(bundle), before);
    ASSERT_EQ(renames.size(), 3u);  // aside, into place (failed), back
    EXPECT_EQ(renames[2].second, bundle);
    EXPECT_TRUE(temp_is_empty());
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(Install, AnOldBundleThatCannotGoBackIsKept) {
    const auto before = snapshot(bundle);
    InstallEnvironment env = environment();
    env.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
        if (to == bundle)
            return std::make_error_code(std::errc::io_error);
        return fs::rename(from, to), std::error_code{};
    };
    const auto r = install(bytes_of(small_bundle()), bundle, env);
    ASSERT_FALSE(r);
    const std::string prefix =
        "cannot move the new bundle into place: Input/output error; the "
        "previous bundle is kept at ";
    ASSERT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
    const fs::path kept = r.error().message.substr(prefix.size());
    EXPECT_EQ(kept.filename(), "current_app");
    EXPECT_EQ(snapshot(kept), before);
}

TEST_F(Install, APermissionDeniedMoveGoesThroughPkexec) {
    // Quotes, spaces and a command substitution are data, not shell syntax.
    const fs::path odd = apps / "Lume 'va\"rde $(touch pwned).app";
    fs::rename(bundle, odd);
    const auto before = snapshot(odd);
    InstallEnvironment env = environment(odd);
    env.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
        if (from == odd)
            return std::make_error_code(std::errc::permission_denied);
        return fs::rename(from, to), std::error_code{};
    };

    for (auto prompt :
         {RecordingRunner::Prompt::Cancelled, RecordingRunner::Prompt::GrantedButNewBundleGone,
          RecordingRunner::Prompt::Granted}) {
        runner.calls.clear();
        runner.prompt = prompt;
        const auto r = install(bytes_of(small_bundle()), odd, env);
        ASSERT_FALSE(runner.calls.empty());
        const auto& call = runner.calls.front();
        ASSERT_EQ(call.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 6),
                  (std::vector<std::string>{"pkexec", "/bin/sh", "-c", kPrivilegedMoveScript,
                                            "shell-update", odd.string()}));
        EXPECT_EQ(fs::path(call[6]).parent_path(), temp);
        EXPECT_TRUE(fs::path(call[6]).filename().string().starts_with("shell_updated_app"));
        EXPECT_EQ(fs::path(call[7]).filename(), "current_app");
        EXPECT_TRUE(
            fs::path(call[7]).parent_path().filename().string().starts_with("shell_current_app"));
        EXPECT_TRUE(temp_is_empty());

        if (prompt == RecordingRunner::Prompt::Granted) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(read_file(odd / "Contents/MacOS/lumevarde"), "new binary");
            EXPECT_EQ(runner.calls.size(), 2u);
            EXPECT_EQ(runner.calls.back(), (std::vector<std::string>{"touch", odd.string()}));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, UpdateErrorKind::IoFailure);
            EXPECT_EQ(r.error().message, "Failed to move the new app into place");
            EXPECT_EQ(snapshot(odd), before);
            EXPECT_EQ(runner.calls.size(), 1u);
        }
    }
    EXPECT_FALSE(fs::exists(apps / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

// The installed bundle is the program's directory; a program run from a
// shared directory must not have that whole directory replaced.
TEST_F(Install, RefusesToReplaceWhatIsNotAnApplicationBundle) {
    const fs::path home = root / "home";
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / ".local" / "bin");
    write_file(home / "Downloads" / "lumevarde", "a downloaded program");
    write_file(home / ".local" / "bin" / "lumevarde", "a program");
    fs::create_symlink("/usr/bin", root / "link-to-usr-bin");
    const char* saved_home = std::getenv("HOME");
    setenv("HOME", home.c_str(), 1);

    const std::string system = "it is a system or shared directory, not an application bundle";
    const std::string holds_home = "it is or holds the home directory, not an application bundle";
    struct Case {
        fs::path bundle;
        fs::path executable;
        std::string why;
    };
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
    const auto bundle_before = snapshot(bundle);
    const auto home_before = snapshot(home);
    for (const auto& c : cases) {
        InstallEnvironment env = environment();
        env.executable = c.executable;
        const auto r = install(bytes_of(small_bundle()), c.bundle, env);
        ASSERT_FALSE(r) << c.bundle;
        EXPECT_EQ(r.error().kind, UpdateErrorKind::IoFailure);
        EXPECT_EQ(r.error().message, "refusing to replace " + c.bundle.string() + ": " + c.why);
    }
    if (saved_home)
        setenv("HOME", saved_home, 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(snapshot(bundle), bundle_before);
    EXPECT_EQ(snapshot(home), home_before);
    EXPECT_TRUE(temp_is_empty());
    EXPECT_TRUE(runner.calls.empty());

    // The installed layout: the program alone in a directory of its own.
    const fs::path own = root / "prefix" / "lib" / "lumevarde";
    fs::create_directories(own);
    write_file(own / "lumevarde", "old program");
    InstallEnvironment env = environment();
    env.executable = own / "lumevarde";
    const auto r = install(bytes_of(TarBuilder()
                                        .directory("lumevarde/")
                                        .file("lumevarde/lumevarde", "new", 0755)
                                        .gzip_tar()),
                           own, env);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_file(own / "lumevarde"), "new");
}

}  // namespace
}  // namespace lv::update
