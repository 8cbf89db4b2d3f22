// The user's answers to permission prompts survive a restart in a file only
// the user may read, and are all forgotten at once.
#include "platform/permission_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace lv::platform {
namespace {

TEST(PermissionStore, KeepsAnswersPerOriginAndKindAcrossARestart) {
    test::TempDir dir("lv_permissions");
    const auto file = (dir / "permissions.json").string();
    {
        // The first store is destroyed at the end of this block, so the one opened further down
        // has to get its answers from the file, as a restarted program would.
        PermissionStore store(file);
        EXPECT_EQ(store.answer("https://app.example", PermissionKind::Microphone), std::nullopt);
        store.remember("https://app.example", PermissionKind::Microphone, true);
        store.remember("https://app.example", PermissionKind::Location, false);
    }
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. 0600 is read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    PermissionStore again(file);
    EXPECT_EQ(again.answer("https://app.example", PermissionKind::Microphone), true);
    EXPECT_EQ(again.answer("https://app.example", PermissionKind::Location), false);
    // A kind that was not asked about gives nullopt, which is not the same as the remembered
    // refusal, false, one line up.
    EXPECT_EQ(again.answer("https://app.example", PermissionKind::Camera), std::nullopt);
    EXPECT_EQ(again.answer("https://other.example", PermissionKind::Microphone), std::nullopt);

    again.forget_all();
    EXPECT_EQ(again.answer("https://app.example", PermissionKind::Microphone), std::nullopt);
    // A third store on the same path shows that forget_all reached the file and not just the
    // memory of the store it was called on.
    EXPECT_EQ(PermissionStore(file).answer("https://app.example", PermissionKind::Microphone),
              std::nullopt);
}

TEST(PermissionStore, AFileItCannotReadCountsAsNoAnswers) {
    test::TempDir dir("lv_permissions");
    const auto file = dir / "permissions.json";
    // In turn: no JSON at all, JSON whose top level is not an object, a string in place of true or
    // false, and deeply nested arrays in place of an object.
    for (const char* text : {"not json", "[1, 2]", R"({"https://a": {"camera": "yes"}})",
                             R"({"https://a": [[[[[[[[[[[]]]]]]]]]]]})"}) {
        test::write_file(file, text);
        PermissionStore store(file.string());
        EXPECT_EQ(store.answer("https://a", PermissionKind::Camera), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace lv::platform
