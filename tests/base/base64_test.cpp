/*
 * Checks base64_encode and base64_decode against fixed texts and against each other. The first
 * test runs known pairs in both directions, then round-trips binary strings of growing length. The
 * second feeds malformed texts to the decoder and compares the whole error message, so the
 * wording, the symbol value and the offset are all fixed by the table.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace lv {
namespace {

TEST(Base64, RoundTripsTheRfcVectorsAndEveryByte) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded);
        const auto d = base64_decode(encoded);
        ASSERT_TRUE(d) << encoded << ": " << d.error().message;
        EXPECT_EQ(*d, plain);
    }
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // The lengths are 0, 37, 74 and so on. Since 37 leaves 1 when divided by 3, successive lengths
    // need no padding, then two characters, then one.
    for (size_t n = 0; n <= all.size(); n += 37) {
        const auto part = all.substr(0, n);
        // A failed decode becomes "?", which no prefix equals because the string starts with a
        // zero byte.
        EXPECT_EQ(base64_decode(base64_encode(part)).value_or("?"), part);
    }
    // The bits 11111011 11111111 split into 62, 63 and 60, which covers the two symbols that are
    // neither letters nor digits.
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, ReportsTheFirstProblemWithItsOffset) {
    struct Case {
        std::string text;
        const char* message;
    };
    // The rows also fix which problem wins: "Zm9vY===" has surplus padding, but its five symbols
    // are reported first. In "Zh==", h stands for 33, binary 100001, and its low four bits should
    // be zero.
    const Case cases[] = {
        // Bytes outside the alphabet, by value and offset.
        {"Zm9v!A==", "Invalid symbol 33, offset 4."},
        {"PUT_THE_RELEASE_PUBLIC_KEY_HERE!", "Invalid symbol 95, offset 3."},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
        {"Zm9vYmFy ", "Invalid symbol 32, offset 8."},
        {std::string("Zm\xC3\xA9"), "Invalid symbol 195, offset 2."},
        {"Zm-_", "Invalid symbol 45, offset 2."},
        // Padding inside the text.
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"Z=9v", "Invalid symbol 61, offset 1."},
        {"Zm9=v", "Invalid symbol 61, offset 3."},
        {"=Zm9", "Invalid symbol 61, offset 0."},
        // A symbol count that no padding completes.
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm9vY===", "Invalid input length: 5"},
        // Padding missing or surplus.
        {"Zg", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zg===", "Invalid padding"},
        {"Zm9v=", "Invalid padding"},
        {"====", "Invalid padding"},
        // Set bits that no output byte holds.
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
    };
    for (const auto& c : cases) {
        const auto r = base64_decode(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace lv
