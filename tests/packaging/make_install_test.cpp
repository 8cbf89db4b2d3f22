// `make install`: the program, its shell module, the icons and the desktop
// entry under a prefix, and the registration of the lumevarde: handler.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/release.h"
#include "tests/support/child_process.h"
#include "tests/support/paths.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a check for some text in it fails
// instead of throwing.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The test framework builds a new fixture for each test, so every test installs into its own fresh
// directory and leaves no registration behind for the next one.
class Install : public testing::Test {
  protected:
    // A failed ASSERT here ends SetUp, and the test body is then skipped, so the tests can take a
    // finished install for granted.
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, which is why this is a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/lvinstallXXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        m_root = name;
        m_prefix = m_root / "prefix";
        // Home, configuration and data directories all point inside the temporary root. The
        // registration script writes the user's default handlers, and without these values it
        // would change those of whoever runs the tests.
        m_env = {{"HOME", (m_root / "home").string()},
                 {"XDG_CONFIG_HOME", (m_root / "config").string()},
                 {"XDG_DATA_HOME", (m_root / "data").string()}};
        // This installs from the existing build tree, with --prefix taking the place of the
        // configured prefix. The installed files that name absolute paths are therefore expected
        // to name this temporary prefix.
        ChildProcess install(
            {.args = {"/usr/bin/cmake", "--install", binary_dir(), "--prefix", m_prefix.string()}});
        ASSERT_EQ(install.wait(), 0) << install.stdout_text() << install.stderr_text();
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Runs the registration script on the installed prefix and hands back its exit status. An
    // empty optional never equals 0, so a run without a status fails the callers' checks too. The
    // environment is taken by value, which leaves m_env intact for callers that pass it.
    std::optional<int> register_handler(std::map<std::string, std::string> env) {
        ChildProcess registering(
            {.args = {"/bin/bash", source_dir() + "/packaging/register.sh", m_prefix.string()},
             .env = std::move(env)});
        return registering.wait();
    }

    fs::path m_root;
    fs::path m_prefix;
    std::map<std::string, std::string> m_env;
};

TEST_F(Install, PutsTheProgramIconsAndDesktopEntryUnderThePrefixAndRegistersTheHandler) {
    // Size 16, for example, must be at share/icons/hicolor/16x16/apps/lumevarde.png.
    for (const char* size : {"16", "24", "32", "48", "64", "128", "256", "512"}) {
        EXPECT_TRUE(fs::is_regular_file(m_prefix / "share/icons/hicolor" /
                                        (std::string(size) + "x" + size) / "apps/lumevarde.png"))
            << size;
    }
    const auto entry_path = m_prefix / "share/applications/lumevarde.desktop";
    const auto entry = read(entry_path);
    // The newlines on both sides make this match a whole line, so neither a longer path nor extra
    // arguments would pass.
    EXPECT_NE(entry.find("\nExec=" + (m_prefix / "bin/lumevarde").string() + " %u\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/lumevarde;\n"), std::string::npos);
    ChildProcess validate({.args = {"/usr/bin/desktop-file-validate", entry_path.string()}});
    EXPECT_EQ(validate.wait(), 0) << validate.stdout_text();

    // Both lookups below read what the script wrote, so there is no point in going on if it
    // failed.
    ASSERT_EQ(register_handler(m_env), 0);
    // The default handler is recorded per user, under the XDG_CONFIG_HOME given above, while the
    // cache checked next lies beside the desktop entry in the prefix.
    EXPECT_NE(
        read(m_root / "config/mimeapps.list").find("x-scheme-handler/lumevarde=lumevarde.desktop"),
        std::string::npos);
    EXPECT_NE(read(m_prefix / "share/applications/mimeinfo.cache")
                  .find("x-scheme-handler/lumevarde=lumevarde.desktop"),
              std::string::npos);

    // The program's directory is its own: updates may replace it, and where
    // the user may not write it, the helper beside the program does.
    EXPECT_EQ(read(m_prefix / "lib/lumevarde/bundle-identity"),
              "identifier=com.lumevarde.app\nversion=" + std::string(config::kVersion) + "\n");
    EXPECT_TRUE(fs::is_regular_file(m_prefix / "lib/lumevarde/update-helper"));

    // The installed program finds its shell module: it gets as far as the
    // display, which does not exist.
    ChildProcess program(
        {.args = {(m_prefix / "bin/lumevarde").string()}, .env = {{"DISPLAY", ":none"}}});
    // The whole of stderr is compared after this, so a message about a module that failed to load,
    // or any additional warning, fails the test.
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(
        program.stderr_text(),
        "error while running shell application: failed to initialise GTK: cannot open display\n");
}

// pkexec runs the helper under an action of our own, which says what the
// administrator is asked for and names the installed helper alone.
TEST_F(Install, InstallsAPolkitActionForTheHelperThatPolkitsSchemaAccepts) {
    const fs::path policy = m_prefix / "share/polkit-1/actions/com.lumevarde.app.update.policy";
    // xmllint checks the policy against polkit's own DTD and exits with a nonzero status if the
    // file is malformed or does not conform. --noout keeps it from printing the document.
    ChildProcess validate({.args = {"/usr/bin/xmllint", "--noout", "--dtdvalid",
                                    "/usr/share/polkit-1/policyconfig-1.dtd", policy.string()}});
    EXPECT_EQ(validate.wait(), 0) << validate.stdout_text() << validate.stderr_text();
    const std::string text = read(policy);
    // The literals are wrapped in std::string because a loop over a braced list needs one element
    // type, and the last element is a concatenation that depends on the prefix.
    for (const std::string& part :
         {std::string("<action id=\"com.lumevarde.app.update\">"),
          std::string("<message>Authentication is required to install an update of "
                      "Lumevarde</message>"),
          std::string("<allow_any>auth_admin</allow_any>"),
          std::string("<allow_inactive>auth_admin</allow_inactive>"),
          std::string("<allow_active>auth_admin</allow_active>"),
          "<annotate key=\"org.freedesktop.policykit.exec.path\">" +
              (m_prefix / "lib/lumevarde/update-helper").string() + "</annotate>"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
}

TEST_F(Install, RegisteringWithoutDesktopToolsStillSucceeds) {
    auto env = m_env;
    // This directory is never created, so a lookup through PATH finds no tool. The script itself
    // still starts, as bash is named by its full path.
    env["PATH"] = (m_root / "empty").string();
    EXPECT_EQ(register_handler(env), 0);
    // The missing file shows that the tools really were out of reach, and that the success above
    // does not come from an ordinary registration.
    EXPECT_FALSE(fs::exists(m_root / "config/mimeapps.list"));
}

}  // namespace
}  // namespace lv::test
