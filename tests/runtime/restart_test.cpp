/*
 * Checks how a restart finds the program to start and how it starts it. The first test feeds
 * property list text straight to the parser; the others build a bundle directory under /tmp and go
 * through its Info.plist. Since start_new_instance ends its own process, it runs in a forked
 * child, and the program it starts reports back through a file that the test polls.
 */
#include "runtime/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/process_info.h"
#include "tests/support/process_tree.h"

namespace lv::runtime {
namespace {

namespace fs = std::filesystem;

// Wraps the given entries in a complete property list. The text goes in unescaped, so a case can
// also pass broken markup or references such as &x; through it.
std::string plist(const std::string& dict_body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
)" + dict_body +
           "\n</dict>\n</plist>\n";
}

TEST(PlistBundleExecutable, ReadsTheStringOfTheTopLevelDictionary) {
    struct Case {
        std::string xml;
        std::optional<std::string> name;
    };
    // The long case puts two decoys before the real entry, one in a comment and one in a nested
    // dictionary, and both must be passed over. Its value also needs decoding: &amp; gives &,
    // &#x41; gives A and &#66; gives B. The case after it starts with a UTF-8 byte order mark,
    // which must not stop the parser.
    const Case cases[] = {
        {plist("<key>CFBundleExecutable</key><string>lumevarde</string>"), "lumevarde"},
        {plist(R"(<key>CFBundleName</key>
  <string>Lumevarde</string>
  <!-- comment <key>CFBundleExecutable</key><string>no</string> -->
  <key>CFBundleURLTypes</key>
  <array><dict><key>CFBundleExecutable</key><string>nested</string></dict><string/></array>
  <key>LSUIElement</key><true/>
  <key>CFBundleExecutable</key>
  <string>Lume &amp; Varde &#x41;&#66;</string>)"),
         "Lume & Varde AB"},
        {"\xEF\xBB\xBF<plist><dict><key>CFBundleExecutable</key><string>x</string></dict></plist>",
         "x"},
        // Absent, of another type, or not a plain file name.
        {plist("<key>CFBundleName</key><string>Lumevarde</string>"), std::nullopt},
        {plist("<key>CFBundleExecutable</key><integer>1</integer>"), std::nullopt},
        {plist("<key>CFBundleExecutable</key><string/>"), std::nullopt},
        {plist("<key>CFBundleExecutable</key><string>../../bin/sh</string>"), std::nullopt},
        {plist("<key>CFBundleExecutable</key><string>..</string>"), std::nullopt},
        // Not what we read: entities of a document type, unknown references,
        // binary property lists, broken markup.
        {R"(<!DOCTYPE plist [<!ENTITY x "evil">]><plist><dict><key>CFBundleExecutable</key><string>&x;</string></dict></plist>)",
         std::nullopt},
        {plist("<key>CFBundleExecutable</key><string>&x;</string>"), std::nullopt},
        {plist("<key>CFBundleExecutable</key><string>a&#0;</string>"), std::nullopt},
        {"bplist00\x01\x02", std::nullopt},
        {plist("<key>CFBundleExecutable</key><string>x"), std::nullopt},
        {"<plist><array><string>x</string></array></plist>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plist_bundle_executable(c.xml), c.name) << c.xml;
    }
}

// Gives each test a bundle skeleton of its own with an empty MacOS directory. Tests add the
// Info.plist and any program they need.
class FakeBundle : public testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place with the name
        // it chose.
        char name[] = "/tmp/lvbundleXXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        m_root = name;
        m_macos = m_root / "Lumevarde.app" / "Contents" / "MacOS";
        fs::create_directories(m_macos);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the code under test opens it.
    void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    // Just a path: no test creates this file, so results that equal it come from the path alone.
    std::string running() const { return (m_macos / "lumevarde").string(); }

    fs::path m_root;
    fs::path m_macos;
};

TEST_F(FakeBundle, RestartStartsTheBundleExecutableNamedByInfoPlist) {
    write(m_macos.parent_path() / "Info.plist",
          plist("<key>CFBundleExecutable</key><string>Lumevarde Next</string>"));
    // The name from Info.plist replaces the last part of the running path and the directory stays
    // the same; the named file does not exist here.
    EXPECT_EQ(restart_program(running()), (m_macos / "Lumevarde Next").string());
}

TEST_F(FakeBundle, FallsBackToTheRunningExecutable) {
    // No Info.plist.
    EXPECT_EQ(restart_program(running()), running());
    // No CFBundleExecutable in it.
    write(m_macos.parent_path() / "Info.plist", plist("<key>CFBundleName</key><string>x</string>"));
    EXPECT_EQ(restart_program(running()), running());
    // Not inside Contents/MacOS.
    write(m_macos.parent_path() / "Info.plist",
          plist("<key>CFBundleExecutable</key><string>x</string>"));
    // The plist written above is valid and names x, so an unchanged path here is due to the
    // location of the executable and not to a missing entry.
    EXPECT_EQ(restart_program((m_root / "lumevarde").string()), (m_root / "lumevarde").string());
    EXPECT_EQ(restart_program((m_macos.parent_path() / "lumevarde").string()),
              (m_macos.parent_path() / "lumevarde").string());
}

// Runs start_new_instance in a child process (it ends the process it runs in)
// and returns that child's exit status.
int restart_in_child(const std::string& executable) {
    // Both processes continue from here. The child must not get past the call below, or it would
    // carry on as a second copy of the test.
    const pid_t pid = fork();
    if (pid == 0)
        start_new_instance(executable);
    const auto status = test::wait_for_exit(pid);
    // A missing or negative status becomes -1, so neither can pass for the exit status 0 that the
    // tests expect.
    return status && *status >= 0 ? *status : -1;
}

// Polls because the started program is not a child of this process that could be waited for.
// Returns an empty string after 20 seconds, which matches no expected text as that always finishes
// with the end line.
std::string wait_for_file(const fs::path& path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("end\n") != std::string::npos)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

TEST_F(FakeBundle, StartNewInstanceStartsTheBundleExecutableWithTheSameArgumentsAndEndsWithZero) {
    const auto record = m_root / "started.txt";
    const auto next = m_macos / "next";
    // The script collects its output in a .part file and renames it when finished, so the polling
    // reader does not see a half-written record.
    write(next, "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done > " + record.string() +
                    ".part\necho end >> " + record.string() + ".part\nmv " + record.string() +
                    ".part " + record.string() + "\n");
    // A file written through a stream has no execute permission, and without it the script could
    // not be started.
    fs::permissions(next, fs::perms::owner_all);
    write(m_macos.parent_path() / "Info.plist",
          plist("<key>CFBundleExecutable</key><string>next</string>"));

    EXPECT_EQ(restart_in_child(running()), 0);
    std::string expected;
    const auto args = current_arguments();
    // Starts at 1 to leave out the program name. The forked child has the arguments of this test
    // program, so a run with --gtest_filter=X expects the line arg:--gtest_filter=X before end.
    for (size_t i = 1; i < args.size(); ++i)
        expected += "arg:" + args[i] + "\n";
    EXPECT_EQ(wait_for_file(record), expected + "end\n");
}

TEST_F(FakeBundle, AFailedStartStillEndsWithZero) {
    write(m_macos.parent_path() / "Info.plist",
          plist("<key>CFBundleExecutable</key><string>missing</string>"));
    EXPECT_EQ(restart_in_child(running()), 0);
    // With an empty path there is not even a directory in which to look for a bundle.
    EXPECT_EQ(restart_in_child(""), 0);
}

}  // namespace
}  // namespace lv::runtime
