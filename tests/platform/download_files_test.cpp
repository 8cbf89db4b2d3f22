// Downloads land inside their folder under a name that shows no surprise,
// never replace a file, and keep their bytes under "<name>.part" until done.
#include "platform/download_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lv::platform {
namespace {

namespace fs = std::filesystem;

// A set makes the comparison independent of the order in which the directory lists its entries.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Both kinds of slash count as separators, and leading dots go so that no download becomes a
// hidden file. Where nothing usable remains, the name is "download". The U+202E case matters
// because that character reverses what follows it on screen: "txt.exe" would be shown as
// "exe.txt".
TEST(DownloadNames, AreMadeSafe) {
    const struct {
        std::string suggested;
        std::string expected;
    } cases[] = {
        {"report.csv", "report.csv"},
        {"../../.bashrc", "bashrc"},
        {".hidden", "hidden"},
        {"a/b\\c.txt", "a_b_c.txt"},
        {"tab\there\nnew\x7fline.txt", "tab_here_new_line.txt"},
        {"..", "download"},
        {"", "download"},
        {" . ", "download"},
        {"name. ", "name"},
        {"bidi\u202Etxt.exe", "bidi_txt.exe"},
        {"bad\xff utf8.txt", "bad_ utf8.txt"},
        {"Résumé – 2026.pdf", "Résumé – 2026.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
}

// The limit counts bytes, not characters. The first name has 10004 bytes and must come out at
// exactly the limit, with the cut made before ".csv".
TEST(DownloadNames, LongNamesAreCutKeepingTheExtensionAndWholeCharacters) {
    const std::string cut = safe_download_name(std::string(10000, 'a') + ".csv");
    EXPECT_EQ(cut.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(cut.ends_with("aaa.csv"));
    // Two-byte characters are never split.
    std::string e_acute;
    // This gives 300 characters in 600 bytes. An even size afterwards means no character was
    // halved; the size may stay below the limit, since an odd limit cannot be filled with two-byte
    // characters.
    for (int i = 0; i < 300; ++i)
        e_acute += "é";
    const std::string shortened = safe_download_name(e_acute);
    EXPECT_LE(shortened.size(), kMaxDownloadNameBytes);
    EXPECT_EQ(shortened.size() % 2, 0u);
}

TEST(DownloadNames, AreNumberedBeforeTheExtension) {
    EXPECT_EQ(numbered_name("report.csv", 0), "report.csv");
    EXPECT_EQ(numbered_name("report.csv", 1), "report (1).csv");
    EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_name("README", 3), "README (3)");
}

TEST(DownloadFiles, ASecondDownloadOfOneNameGetsTheNextNumberAndNothingIsReplaced) {
    test::TempDir dir("lv_downloads");
    test::write_file(dir / "report.csv", "the first");
    auto second = reserve_download(dir.path().string(), "report.csv");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->name, "report (1).csv");
    // The ".part" file exists as soon as the name is reserved, before any byte arrives, which lets
    // other reservations see that the name is taken.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"report.csv", "report (1).csv.part"}));
    test::write_file(second->partial_path(), "the second");
    ASSERT_TRUE(complete_download(*second));
    EXPECT_EQ(test::read_file(dir / "report.csv"), "the first");
    EXPECT_EQ(test::read_file(dir / "report (1).csv"), "the second");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"report.csv", "report (1).csv"}));
}

// A reservation holds only the ".part" name, so the final name can still be taken by another
// program. Completing must then choose again, and it updates the name in the object passed to it;
// callers should read the name after completion, not before.
TEST(DownloadFiles, ANameTakenWhileDownloadingMovesTheDownloadToTheNextOne) {
    test::TempDir dir("lv_downloads");
    auto file = reserve_download(dir.path().string(), "a.txt");
    ASSERT_TRUE(file);
    test::write_file(file->partial_path(), "download");
    test::write_file(dir / "a.txt", "saved meanwhile by someone else");
    ASSERT_TRUE(complete_download(*file));
    EXPECT_EQ(file->name, "a (1).txt");
    EXPECT_EQ(test::read_file(dir / "a.txt"), "saved meanwhile by someone else");
    EXPECT_EQ(test::read_file(dir / "a (1).txt"), "download");
}

TEST(DownloadFiles, DownloadsAtOnceNeverShareAName) {
    test::TempDir dir("lv_downloads");
    // The vector has its full size before the threads start, so its elements stay in place and
    // each thread writes to its own one without a lock.
    std::vector<std::string> names(16);
    std::vector<std::thread> threads;
    for (auto& name : names) {
        threads.emplace_back([&] {
            if (auto file = reserve_download(dir.path().string(), "same.bin"))
                name = file->name;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(DownloadFiles, ADiscardedDownloadLeavesNothingAndAnUnwritableFolderIsAnError) {
    test::TempDir dir("lv_downloads");
    auto file = reserve_download(dir.path().string(), "x.zip");
    ASSERT_TRUE(file);
    discard_download(*file);
    EXPECT_TRUE(names_in(dir.path()).empty());

    // A missing folder is reported with the system's reason and is not created.
    const auto missing = reserve_download((dir / "nowhere").string(), "x.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "cannot save in " + (dir / "nowhere").string() + ": No such file or directory");
}

}  // namespace
}  // namespace lv::platform
