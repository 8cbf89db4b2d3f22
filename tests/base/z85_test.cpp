#include "base/z85.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(Z85, MatchesTheReferenceVector) {
    const std::vector<uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
    EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, RoundTripsSixteenBytesIntoTwentyCharacters) {
    std::vector<uint8_t> bytes(16);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 255);
    const auto text = z85_encode(bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 20u);
    EXPECT_EQ(z85_decode(*text), bytes);
    EXPECT_EQ(z85_encode(std::vector<uint8_t>(4, 0xFF)), "%nSc0");
}

TEST(Z85, RefusesLengthsAndSymbolsOutsideTheFormat) {
    EXPECT_FALSE(z85_encode(std::vector<uint8_t>(3)));
    EXPECT_FALSE(z85_decode("Hell"));
    EXPECT_FALSE(z85_decode("Hello\"orld"));
    EXPECT_FALSE(z85_decode("%%%%%"));  // above 2^32 - 1
}

}  // namespace
}  // namespace lv
