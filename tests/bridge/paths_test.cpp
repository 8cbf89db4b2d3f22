/*
 * Checks path handling done on text: normalize, join, resolve and the dirname, extname and
 * basename getters take strings and give strings or errors, with the working directory passed in
 * as an argument. Further tests cover join_inside, which keeps a path below a given directory, and
 * resource_directory, which derives that directory from the program's location. The last group
 * feeds base_directory a made-up DirectoryContext, so its results do not depend on the machine.
 * Expected values use forward slashes throughout.
 */
#include "bridge/paths.h"

#include <gtest/gtest.h>

namespace lv::bridge::paths {
namespace {

// A result as one text: the value, or "error: " + the message.
std::string shown(const Result<std::string>& r) {
    // Folding value and error into one string lets a table hold both kinds of outcome in one
    // column.
    return r ? *r : "error: " + r.error().message;
}

// A ".." removes the part before it and is dropped when there is none, also in a relative path: in
// "a/../../b" the first removes a, the second finds nothing, and b remains. Only whole parts of
// one or two dots are special, so "..." and ".hidden" stay.
TEST(PathStrings, Normalize) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/./b/../c", "a/c"},
        {"/a/b/../../..", "/"},
        {"/..", "/"},
        {"../a", "a"},
        {"a//b///c/", "a/b/c"},
        {"./a", "a"},
        {".", ""},
        {"", ""},
        {"/", "/"},
        {"a/b/..", "a"},
        {"/a/./b/.", "/a/b"},
        {"a/../../b", "b"},
        {"...", "..."},
        {".hidden/x", ".hidden/x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize(in), out) << in;
}

TEST(PathStrings, JoinAndResolve) {
    using V = std::vector<std::string>;
    // Pieces are joined with slashes and then normalized, with "." standing for an empty result.
    // An empty first piece still contributes its slash, so "" and "a" give "/a".
    const std::pair<V, const char*> joins[] = {
        {V{"a", "b", "c"}, "a/b/c"}, {V{"/a/", "/b"}, "/a/b"}, {V{"a", ".."}, "."}, {V{}, "."},
        {V{"a", "../..", "b"}, "b"}, {V{"", "a"}, "/a"},
    };
    for (const auto& [in, out] : joins)
        EXPECT_EQ(join(in), out) << in.size();

    // Resolving starts at the given directory, and an absolute piece discards what came before it:
    // "a", "/b", "c" gives "/b/c". From /work/dir, the third ".." is already at the root and has
    // no effect, so "q" ends up as "/q".
    const std::pair<V, const char*> resolves[] = {
        {V{"a", "b"}, "/work/dir/a/b"},   {V{"a", "/b", "c"}, "/b/c"},
        {V{"/x/y", "../z"}, "/x/z"},      {V{}, "/work/dir"},
        {V{"..", "..", "..", "q"}, "/q"}, {V{"a/", "./b/"}, "/work/dir/a/b"},
    };
    for (const auto& [in, out] : resolves)
        EXPECT_EQ(resolve(in, "/work/dir"), out) << in.size();
}

TEST(PathStrings, DirnameExtnameBasename) {
    // A lone name has an empty parent, which is a value, while "/" and "" have none and give an
    // error. The result is not normalized: "../.." loses its last part and leaves "..".
    const std::pair<const char*, const char*> dirnames[] = {
        {"/a/b/c", "/a/b"},
        {"/a", "/"},
        {"a/b/", "a"},
        {"a", ""},
        {"/", "error: path does not have a parent"},
        {"", "error: path does not have a parent"},
        {"../..", ".."},
    };
    for (const auto& [in, out] : dirnames)
        EXPECT_EQ(shown(dirname(in)), out) << in;

    // The extension follows the last dot of the last part, without the dot. A dot that begins the
    // name does not count, so ".bashrc" has none, but in "..a" the second dot does. "a." has an
    // extension that is empty, which is not an error.
    const std::pair<const char*, const char*> extnames[] = {
        {"a/b.txt", "txt"},
        {"a.tar.gz", "gz"},
        {"a.", ""},
        {"..a", "a"},
        {".bashrc", "error: path does not have an extension"},
        {"a/b", "error: path does not have an extension"},
        {"a.d/..", "error: path does not have an extension"},
        {"/", "error: path does not have an extension"},
    };
    for (const auto& [in, out] : extnames)
        EXPECT_EQ(shown(extname(in)), out) << in;

    struct Case {
        const char* path;
        std::optional<std::string_view> ext;
        const char* out;
    };
    // The suffix is given with its dot, unlike what extname returns, and is removed only if the
    // name ends with it. A trailing "." is skipped, so "a/." gives "a", but a trailing ".." is no
    // name and gives an error.
    const Case basenames[] = {
        {"/a/b.txt", std::nullopt, "b.txt"},
        {"/a/b.txt", ".txt", "b"},
        {"/a/b.txt", ".md", "b.txt"},
        {"a/b/", std::nullopt, "b"},
        {"a/.", std::nullopt, "a"},
        {"/..", std::nullopt, "error: path does not have a basename"},
        {"a/..", std::nullopt, "error: path does not have a basename"},
        {"/", std::nullopt, "error: path does not have a basename"},
        {".", std::nullopt, "error: path does not have a basename"},
        {"", std::nullopt, "error: path does not have a basename"},
    };
    for (const auto& c : basenames)
        EXPECT_EQ(shown(basename(c.path, c.ext)), c.out) << c.path;

    EXPECT_TRUE(is_absolute("/a"));
    EXPECT_FALSE(is_absolute("a/b"));
    EXPECT_FALSE(is_absolute(""));
}

TEST(PathStrings, AResourcePathStaysInsideTheResourceDirectory) {
    // Each ".." turns into a directory named "_up_" instead of removing a part, so "a/./b/../c"
    // keeps b and nothing climbs out of /res. A leading slash is dropped, which makes
    // "/etc/passwd" relative to /res.
    const std::pair<const char*, const char*> cases[] = {
        {"../../etc/passwd", "/res/_up_/_up_/etc/passwd"},
        {"/etc/passwd", "/res/etc/passwd"},
        {"a/./b/../c", "/res/a/b/_up_/c"},
        {"", "/res"},
        {"icons/x.png", "/res/icons/x.png"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(join_inside("/res", in), out) << in;

    // A program in /usr/bin has its resources under /usr/lib in a directory named after the
    // package; the one in /opt uses its own directory. An empty program path gives an empty
    // result.
    EXPECT_EQ(resource_directory("/usr/bin/lumevarde", "lumevarde-desktop"),
              "/usr/lib/lumevarde-desktop");
    EXPECT_EQ(resource_directory("/opt/lumevarde/lumevarde", "lumevarde-desktop"),
              "/opt/lumevarde");
    EXPECT_EQ(resource_directory("", "p"), "");
}

// Audio, runtime and template directories are left unset on purpose, since the table below expects
// an error for them. data and local_data are equal, so AppData and AppLocalData come out the same.
DirectoryContext sample(LogLayout layout) {
    DirectoryContext c;
    c.system.home = "/home/u";
    c.system.config = "/home/u/.config";
    c.system.data = "/home/u/.local/share";
    c.system.local_data = "/home/u/.local/share";
    c.system.cache = "/home/u/.cache";
    c.system.temp = "/tmp";
    c.system.fonts = "/home/u/.local/share/fonts";
    c.system.executable = "/home/u/.local/bin";
    c.system.desktop = "/home/u/Desktop";
    c.system.documents = "/home/u/Documents";
    c.identifier = "com.lumevarde.app";
    c.resource_dir = "/usr/lib/lumevarde-desktop";
    c.log_layout = layout;
    return c;
}

TEST(BaseDirectories, MapToTheSystemDirectoriesAndTheIdentifier) {
    const auto xdg = sample(LogLayout::UnderLocalData);
    const std::pair<BaseDirectory, const char*> cases[] = {
        {BaseDirectory::Cache, "/home/u/.cache"},
        {BaseDirectory::Config, "/home/u/.config"},
        {BaseDirectory::Document, "/home/u/Documents"},
        {BaseDirectory::Resource, "/usr/lib/lumevarde-desktop"},
        {BaseDirectory::Temp, "/tmp"},
        {BaseDirectory::AppConfig, "/home/u/.config/com.lumevarde.app"},
        {BaseDirectory::AppData, "/home/u/.local/share/com.lumevarde.app"},
        {BaseDirectory::AppLocalData, "/home/u/.local/share/com.lumevarde.app"},
        {BaseDirectory::AppCache, "/home/u/.cache/com.lumevarde.app"},
        {BaseDirectory::AppLog, "/home/u/.local/share/com.lumevarde.app/logs"},
        {BaseDirectory::Executable, "/home/u/.local/bin"},
        {BaseDirectory::Home, "/home/u"},
        // What the system does not have.
        {BaseDirectory::Audio, "error: unknown path"},
        {BaseDirectory::Runtime, "error: unknown path"},
        {BaseDirectory::Template, "error: unknown path"},
    };
    // The App entries append the identifier to the matching system directory, and AppLog adds
    // "logs" after that: local data, then com.lumevarde.app, then logs.
    for (const auto& [dir, out] : cases)
        EXPECT_EQ(shown(base_directory(dir, xdg)), out) << int(dir);
}

// This layout builds the path from the home directory and ignores local_data, and the identifier
// comes last with no "logs" below it.
TEST(BaseDirectories, TheMacLogDirectoryIsUnderLibraryLogs) {
    EXPECT_EQ(shown(base_directory(BaseDirectory::AppLog, sample(LogLayout::LibraryLogs))),
              "/home/u/Library/Logs/com.lumevarde.app");
}

}  // namespace
}  // namespace lv::bridge::paths
