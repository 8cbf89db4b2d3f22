#include "launch/handoff.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace lv::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Outcome = HandOffResult::Outcome;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// The socket lives where only this user can reach it: the runtime directory
// when it is a private one of this user's, else a directory of our own.
TEST(SocketPath, LivesInThePrivateRuntimeDirectoryOrInADirectoryOfOurOwn) {
    test::TempDir runtime{"lv_runtime_dir"};
    test::TempDir shared_runtime{"lv_shared_runtime"};
    chmod(shared_runtime.path().c_str(), 0755);
    test::TempDir temp{"lv_temp"};
    const uid_t me = geteuid();
    const std::string own = "com_lumevarde_app-" + std::to_string(me);
    struct Case {
        std::string identifier;
        std::string runtime_dir;
        fs::path expected;
    };
    const Case cases[] = {
        {"com.lumevarde.app", runtime.path(), runtime / "com_lumevarde_app_si.sock"},
        {"org.my-app.x_y", runtime.path(), runtime / "org_my_app_x_y_si.sock"},
        // Unset, not absolute, missing, or open to others: a directory of our own.
        {"com.lumevarde.app", "", temp / own / "com_lumevarde_app_si.sock"},
        {"com.lumevarde.app", "relative/run", temp / own / "com_lumevarde_app_si.sock"},
        {"com.lumevarde.app", (runtime / "missing").string(),
         temp / own / "com_lumevarde_app_si.sock"},
        {"com.lumevarde.app", shared_runtime.path(), temp / own / "com_lumevarde_app_si.sock"},
    };
    for (const auto& c : cases) {
        const auto path = socket_path(
            c.identifier, {.runtime_dir = c.runtime_dir, .temp_dir = temp.path(), .uid = me});
        ASSERT_TRUE(path) << c.runtime_dir << ": " << path.error().message;
        EXPECT_EQ(*path, c.expected.string()) << c.runtime_dir;
    }
    EXPECT_EQ(mode_of(temp / own), S_IFDIR | 0700);

    // A directory of ours that others could enter is made private again.
    chmod((temp / own).c_str(), 0755);
    EXPECT_TRUE(socket_path("com.lumevarde.app", {.temp_dir = temp.path(), .uid = me}));
    EXPECT_EQ(mode_of(temp / own), S_IFDIR | 0700);
}

// Another user can create the name in a shared temporary directory first;
// such a directory, or a link there, is never used.
TEST(SocketPath, RefusesADirectoryThatIsALinkNotADirectoryOrAnotherUsers) {
    test::TempDir temp{"lv_temp"};
    test::TempDir elsewhere{"lv_elsewhere"};
    const uid_t me = geteuid();
    const auto own = [&](uid_t uid) { return temp / ("com_lumevarde_app-" + std::to_string(uid)); };
    fs::create_symlink(elsewhere.path(), own(me));
    fs::create_directory(own(me + 1));
    test::write_file(own(me + 2), "");
    struct Case {
        uid_t uid;
        std::string reason;
    };
    const Case cases[] = {
        {me, own(me).string() + " is a symbolic link, not a directory of this user's own"},
        // Made by this process's user, so another user's as far as `me + 1` goes.
        {me + 1, own(me + 1).string() + " belongs to another user"},
        {me + 2, own(me + 2).string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        const auto path = socket_path("com.lumevarde.app",
                                      {.runtime_dir = "", .temp_dir = temp.path(), .uid = c.uid});
        ASSERT_FALSE(path) << *path;
        EXPECT_EQ(path.error().message, c.reason);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(mode_of(elsewhere.path()), S_IFDIR | 0700);
}

TEST(HandOffMessage, EncodesWorkingDirectoryTwoZerosAndArgumentsJoinedByOneZero) {
    struct Case {
        std::string cwd;
        std::vector<std::string> args;
        std::string bytes;
    };
    const Case cases[] = {
        {"/home/u",
         {"/usr/bin/lumevarde", "lumevarde://projects/42"},
         "/home/u\0\0/usr/bin/lumevarde\0lumevarde://projects/42"s},
        {"/", {"prog", "", "x"}, "/\0\0prog\0\0x"s},
        {"/", {"prog"}, "/\0\0prog"s},
        {"", {"prog", "a"}, "\0\0prog\0a"s},
        // Not valid UTF-8: the working directory is sent empty, an argument
        // with replacement characters.
        {"/bad\xff",
         {"prog",
          "a\xff"
          "b"},
         "\0\0prog\0a\xEF\xBF\xBD"
         "b"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_hand_off(c.cwd, c.args), c.bytes) << c.cwd;
    }
}

TEST(HandOffMessage, DecodesAtTheFirstPairOfZeros) {
    struct Case {
        std::string bytes;
        HandOffMessage message;
    };
    const Case cases[] = {
        {"/home/u\0\0/usr/bin/lumevarde\0lumevarde://x"s,
         {{"/usr/bin/lumevarde", "lumevarde://x"}, "/home/u"}},
        {"/\0\0prog\0\0x"s, {{"prog", "", "x"}, "/"}},
        {"/\0\0prog\0"s, {{"prog", ""}, "/"}},
        {"/\0\0"s, {{""}, "/"}},
        {"\0\0\0x"s, {{"", "x"}, ""}},
        {"a\0\0\0b"s, {{"", "b"}, "a"}},
        // Without the separator: empty working directory, one empty argument.
        {"no separator\0here"s, {{""}, ""}},
        {""s, {{""}, ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_hand_off(c.bytes), c.message) << testing::PrintToString(c.bytes);
    }
}

TEST(HandOffMessage, RoundTrips) {
    const std::vector<std::string> args = {"prog", "", "lumevarde://x y", "--flag=1", ""};
    EXPECT_EQ(decode_hand_off(encode_hand_off("/tmp/a b", args)),
              (HandOffMessage{args, "/tmp/a b"}));
}

// The launcher's activation token rides in the working-directory field after
// a zero byte; tokens that are no short printable text are left out.
TEST(HandOffMessage, CarriesTheActivationTokenInTheWorkingDirectoryField) {
    struct Case {
        std::string cwd;
        std::string token;
        std::string bytes;
        std::string decoded_token;
    };
    const Case cases[] = {
        {"/home/u", "launch-1_TIME42", "/home/u\0activation-token=launch-1_TIME42\0\0prog\0x"s,
         "launch-1_TIME42"},
        {"", "tok", "\0activation-token=tok\0\0prog\0x"s, "tok"},
        {"/", "", "/\0\0prog\0x"s, ""},
        {"/", "two words", "/\0\0prog\0x"s, ""},
        {"/", "line\n", "/\0\0prog\0x"s, ""},
        {"/", std::string(kMaxActivationToken + 1, 'a'), "/\0\0prog\0x"s, ""},
    };
    const std::vector<std::string> args = {"prog", "x"};
    for (const auto& c : cases) {
        const auto bytes = encode_hand_off(c.cwd, args, c.token);
        EXPECT_EQ(bytes, c.bytes) << c.token;
        EXPECT_EQ(decode_hand_off(bytes), (HandOffMessage{args, c.cwd, c.decoded_token}));
        // A peer that knows no token splits at the first pair of zeros and
        // reads the directory as a C string: same directory, same arguments.
        const auto separator = bytes.find("\0\0"s);
        ASSERT_NE(separator, std::string::npos);
        EXPECT_EQ(std::string(bytes.substr(0, separator).c_str()), c.cwd);
        EXPECT_EQ(decode_hand_off(bytes).args, args);
    }
}

TEST(HandOffMessage, IgnoresUnknownFieldsAndTokensThatCouldNotHaveBeenSent) {
    struct Case {
        std::string bytes;
        HandOffMessage message;
    };
    const Case cases[] = {
        {"/home\0colour=blue\0\0prog"s, {{"prog"}, "/home", ""}},
        {"/home\0colour=blue\0activation-token=t1\0\0prog"s, {{"prog"}, "/home", "t1"}},
        {"/home\0activation-token=\0\0prog"s, {{"prog"}, "/home", ""}},
        {"/home\0activation-token=a b\0\0prog"s, {{"prog"}, "/home", ""}},
        {"/home\0activation-token\0\0prog"s, {{"prog"}, "/home", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_hand_off(c.bytes), c.message) << testing::PrintToString(c.bytes);
    }
}

// A temporary directory for socket files, short enough for a socket address.
class SocketDir : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/lvhoXXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        m_dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // A listening socket bound at `path`.
    static int listen_at(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        return fd;
    }

    std::string m_dir;
};

TEST_F(SocketDir, AListenerOfThisUserReceivesTheWholeMessage) {
    const auto at = path("s.sock");
    const int listener = listen_at(at);
    std::string received;
    std::thread reader([&] {
        // Bounded: a hand-off that never connects must not keep the test.
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, 30000) != 1)
            return;
        const int connection = accept(listener, nullptr, nullptr);
        pollfd readable{connection, POLLIN, 0};
        char buffer[4096];
        ssize_t n = 0;
        while (poll(&readable, 1, 30000) == 1 && (n = read(connection, buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<size_t>(n));
        close(connection);
    });
    // Larger than the write buffer, so that it goes out in several writes.
    const std::string message = "/\0\0prog\0"s + std::string(20000, 'x');
    const auto result = hand_off(at, message);
    reader.join();
    close(listener);
    EXPECT_EQ(result.outcome, Outcome::HandedOff) << result.reason;
    EXPECT_EQ(received, message);
}

TEST_F(SocketDir, NoFileOrAStaleSocketMeansNoInstance) {
    EXPECT_EQ(hand_off(path("absent.sock"), "x").outcome, Outcome::NoInstance);

    const auto stale = path("stale.sock");
    close(listen_at(stale));  // the file stays, nobody accepts
    ASSERT_TRUE(std::filesystem::is_socket(stale));
    EXPECT_EQ(hand_off(stale, "x").outcome, Outcome::NoInstance);
}

TEST_F(SocketDir, AnythingButASocketOfThisUserIsNotHandedTo) {
    const auto file = path("file.sock");
    std::ofstream(file) << "x";
    const auto link = path("link.sock");
    const auto target = path("target.sock");
    const int listener = listen_at(target);
    std::filesystem::create_symlink(target, link);

    auto result = hand_off(file, "x");
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.reason, file + " is not a socket");
    // Even to a live socket: the link itself is not one.
    result = hand_off(link, "x");
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.reason, link + " is not a socket");

    const std::string long_path = "/tmp/" + std::string(120, 'l');
    result = hand_off(long_path, "x");
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.reason, "the socket path is too long: " + long_path);
    close(listener);
}

TEST_F(SocketDir, ASocketFileOfAnotherUserIsNotHandedTo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    const auto at = path("other.sock");
    const int listener = listen_at(at);
    ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
    const auto result = hand_off(at, "x");
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.reason, at + " belongs to another user");
    close(listener);
}

// A listener that accepts nothing and reads nothing: the sender gives up at
// its deadline instead of hanging, and says so.
TEST_F(SocketDir, ASenderThatCannotFinishGivesUpAtItsDeadline) {
    const auto at = path("deaf.sock");
    const int listener = listen_at(at);
    // Far more than the socket buffers hold.
    const std::string message = "/\0\0prog\0"s + std::string(kHandOffLimit - 16, 'x');
    const auto result = hand_off(at, message, std::chrono::milliseconds(300));
    EXPECT_EQ(result.outcome, Outcome::Rejected);
    EXPECT_EQ(result.reason, "the running instance did not take the hand-off within 300 ms");

    const auto too_large = hand_off(at, std::string(kHandOffLimit + 1, 'x'));
    EXPECT_EQ(too_large.outcome, Outcome::Rejected);
    EXPECT_EQ(too_large.reason,
              "the arguments are too long to hand to the running instance (1048577 bytes; it "
              "takes at most 1 MiB)");
    close(listener);
}

}  // namespace
}  // namespace lv::launch
