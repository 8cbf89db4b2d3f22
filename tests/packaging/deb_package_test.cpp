// The Debian package as a user gets it: the package that
// build_deb_from_clone.sh built for this test run (ctest runs it first), its
// control fields and files as dpkg reads them, and the program unpacked from
// it into a temporary root, started under Xvfb.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "launch/handoff.h"
#include "tests/support/child_process.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

fs::path the_package() {
    const fs::path dir = fs::path(binary_dir()) / "package-test";
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".deb")
            found.push_back(entry.path());
    }
    EXPECT_EQ(found.size(), 1u) << "expected one package in " << dir;
    return found.empty() ? fs::path{} : found.front();
}

std::string checked_output(const std::vector<std::string>& args) {
    const auto result = run_process(args);
    EXPECT_EQ(result.exit_status, 0) << args[0] << ": " << result.err;
    return result.out;
}

std::string field(const fs::path& deb, const std::string& name) {
    auto value = checked_output({"dpkg-deb", "--field", deb.string(), name});
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

std::string project_version() {
    std::ifstream cache(binary_dir() + "/CMakeCache.txt");
    std::string line;
    const std::string key = "CMAKE_PROJECT_VERSION:STATIC=";
    while (std::getline(cache, line)) {
        if (line.starts_with(key))
            return line.substr(key.size());
    }
    return {};
}

// The package's entries as "mode owner path[ -> target]", from dpkg-deb's
// listing (tar's verbose form).
std::map<std::string, std::string> entries(const fs::path& deb) {
    std::map<std::string, std::string> out;
    std::istringstream listing(checked_output({"dpkg-deb", "--contents", deb.string()}));
    std::string mode, owner, size, date, time, path;
    while (listing >> mode >> owner >> size >> date >> time >> path) {
        std::string rest;
        std::getline(listing, rest);
        out[path] = mode + " " + owner + rest;
    }
    return out;
}

// Width and height from a PNG's header.
std::pair<int, int> png_size(const fs::path& file) {
    const std::string bytes = read_file(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return {0, 0};
    const auto be32 = [&](size_t at) {
        int v = 0;
        for (size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

const std::vector<int> kIconSizes = {16, 24, 32, 48, 64, 128, 256, 512};

TEST(DebianPackage, ControlFieldsNameTheProgramAndItsLibraries) {
    const fs::path deb = the_package();
    ASSERT_FALSE(deb.empty());
    const std::string arch = checked_output({"dpkg", "--print-architecture"});
    EXPECT_EQ(deb.filename(),
              "lumevarde_" + project_version() + "_" + arch.substr(0, arch.find('\n')) + ".deb");
    EXPECT_EQ(field(deb, "Package"), "lumevarde");
    EXPECT_EQ(field(deb, "Version"), project_version());
    EXPECT_EQ(field(deb, "Architecture") + "\n", arch);
    EXPECT_FALSE(field(deb, "Maintainer").empty());
    EXPECT_FALSE(field(deb, "Description").empty());
    EXPECT_GT(std::stol(field(deb, "Installed-Size")), 0);

    // Computed from the shared libraries the program and its helper link, and
    // libcurl, which the updater loads when it first needs it.
    const std::string depends = field(deb, "Depends");
    for (const char* library :
         {"libc6 (>= ", "libgtk-3-0 (>= ", "libwebkit2gtk-4.1-0 (>= ", "libcurl4 (>= ",
          "libsodium23 (>= ", "libarchive13 (>= ", "libbrotli1 (>= ", "libglib2.0-0 (>= "}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    }

    // Debian's triggers refresh the desktop database and the icon cache; the
    // package brings no maintainer scripts of its own.
    const auto control = run_process({"dpkg-deb", "--ctrl-tarfile", deb.string()});
    ASSERT_EQ(control.exit_status, 0) << control.err;
    const auto members = run_process({"tar", "-t"}, control.out);
    EXPECT_EQ(members.out, "./\n./control\n./md5sums\n");
}

TEST(DebianPackage, HoldsTheProgramItsLinkIconsAndDesktopEntry) {
    const fs::path deb = the_package();
    ASSERT_FALSE(deb.empty());
    const std::string exe = "-rwxr-xr-x root/root";
    const std::string file = "-rw-r--r-- root/root";
    std::map<std::string, std::string> expected = {
        {"./usr/bin/lumevarde", "lrwxrwxrwx root/root -> ../lib/lumevarde/lumevarde"},
        {"./usr/lib/lumevarde/lumevarde", exe},
        {"./usr/lib/lumevarde/lumevarde-shell.so", file},
        {"./usr/lib/lumevarde/update-helper", exe},
        {"./usr/lib/lumevarde/bundle-identity", file},
        {"./usr/share/applications/lumevarde.desktop", file},
        {"./usr/share/polkit-1/actions/com.lumevarde.app.update.policy", file},
        {"./usr/share/doc/lumevarde/copyright", file},
        {"./usr/share/doc/lumevarde/changelog.gz", file},
        {"./usr/share/man/man1/lumevarde.1.gz", file},
    };
    for (int size : kIconSizes) {
        const std::string s = std::to_string(size);
        expected["./usr/share/icons/hicolor/" + s + "x" + s + "/apps/lumevarde.png"] = file;
    }
    std::map<std::string, std::string> files;
    for (const auto& [path, description] : entries(deb)) {
        if (path.ends_with("/")) {
            EXPECT_EQ(description, "drwxr-xr-x root/root") << path;
            EXPECT_TRUE(path == "./" || path == "./usr/" || path.starts_with("./usr/")) << path;
        } else {
            files[path] = description;
        }
    }
    EXPECT_EQ(files, expected);

    // Stripped: no debugging sections in what the package runs.
    TempDir root{"lv_deb_root"};
    ASSERT_EQ(run_process({"dpkg-deb", "-x", deb.string(), root.path().string()}).exit_status, 0);
    for (const char* elf : {"lumevarde", "lumevarde-shell.so", "update-helper"}) {
        const auto sections =
            checked_output({"readelf", "-S", (root / "usr/lib/lumevarde" / elf).string()});
        EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << elf;
    }
}

TEST(DebianPackage, DesktopEntryIsValidAndDeclaresTheScheme) {
    const fs::path deb = the_package();
    ASSERT_FALSE(deb.empty());
    TempDir root{"lv_deb_root"};
    ASSERT_EQ(run_process({"dpkg-deb", "-x", deb.string(), root.path().string()}).exit_status, 0);

    const fs::path entry = root / "usr/share/applications/lumevarde.desktop";
    const auto validate = run_process({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validate.exit_status, 0) << validate.out << validate.err;
    EXPECT_EQ(validate.out + validate.err, "");
    const std::string text = read_file(entry);
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/lumevarde;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=/usr/bin/lumevarde %u\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=lumevarde\n"), std::string::npos) << text;

    for (int size : kIconSizes) {
        const std::string s = std::to_string(size);
        EXPECT_EQ(
            png_size(root / ("usr/share/icons/hicolor/" + s + "x" + s + "/apps/lumevarde.png")),
            std::make_pair(size, size));
    }
}

// Whether something accepts connections at the Unix socket `path`.
bool listening(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The shipped program as the package installs it, started through its link
// in bin/. It uses the shipped single-instance socket: a shipped instance
// already running on this machine would take the launch over, which the test
// reports instead of meeting it.
TEST(DebianPackage, UnpackedProgramStartsAndLeavesUpdatesToDpkg) {
    const fs::path deb = the_package();
    ASSERT_FALSE(deb.empty());
    TempDir root{"lv_deb_root"};
    ASSERT_EQ(run_process({"dpkg-deb", "-x", deb.string(), root.path().string()}).exit_status, 0);
    const fs::path dir = root / "usr/lib/lumevarde";
    EXPECT_EQ(
        read_file(dir / "bundle-identity"),
        "identifier=com.lumevarde.app\nversion=" + project_version() + "\npackage-manager=dpkg\n");

    const fs::path socket_path = launch::socket_path("com.lumevarde.app").value();
    ASSERT_FALSE(listening(socket_path)) << "a shipped instance runs on this machine already";
    {
        ChildProcess app(
            {.args = {(root / "usr/bin/lumevarde").string()}, .env = {{"LUMEVARDE_LOG", "debug"}}});
        EXPECT_TRUE(app.wait_for_stderr("single_instance listening on " + socket_path.string()))
            << app.stderr_text();
        const auto window = x11::wait_for_window(app.pid(), "Lumevarde", 60s);
        ASSERT_TRUE(window) << app.stderr_text();
        EXPECT_TRUE(x11::eventually([&] { return x11::is_viewable(*window); }, 30s));
        app.kill(SIGTERM);
        EXPECT_EQ(app.wait(), 128 + SIGTERM) << app.stderr_text();
    }
    EXPECT_FALSE(fs::exists(socket_path));

    // The packaged install helper refuses the packaged copy, with the
    // updater's message, before it reads a byte of the archive.
    TempDir scratch{"lv_deb_archive"};
    write_file(scratch / "archive.tar.gz", "not read");
    const auto helper = run_process({"sh", "-c", "exec \"$0\" install \"$1\" < \"$2\"",
                                     (dir / "update-helper").string(), dir.string(),
                                     (scratch / "archive.tar.gz").string()});
    EXPECT_EQ(helper.exit_status, 1) << helper.err;
    EXPECT_EQ(helper.err, "update-helper: " + fs::canonical(dir).string() +
                              " was installed by the package manager (dpkg); update the "
                              "application through the package manager instead\n");
}

}  // namespace
}  // namespace lv::test
