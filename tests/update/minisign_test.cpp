// Keys and signatures are made by the real `minisign` program at test time.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/base64.h"
#include "tests/support/minisign_key.h"
#include "tests/support/temp_dir.h"
#include "update/archive_verifier.h"

namespace lv::update {
namespace {

// The span refers to the caller's characters without copying them, so the string must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Holds two key pairs, "a" and "b", which are made once and shared by all tests of the suite. The
// tests only read them, so their order does not matter.
class Minisign : public ::testing::Test {
  protected:
    // The directory comes first because both keys are created inside it; the teardown releases
    // them in the opposite order, keys before directory.
    static void SetUpTestSuite() {
        s_dir = std::make_unique<test::TempDir>("lv_minisign");
        s_a = std::make_unique<test::MinisignKey>(s_dir->path(), "a");
        s_b = std::make_unique<test::MinisignKey>(s_dir->path(), "b");
    }
    static void TearDownTestSuite() {
        s_a.reset();
        s_b.reset();
        s_dir.reset();
    }

    // Only the first character counts: a name that does not start with 'a' selects key b.
    static const test::MinisignKey& key(const char* name) { return *name == 'a' ? *s_a : *s_b; }

    // The base64 setting text of key `name`.
    static std::string key_setting(const char* name) { return key(name).pubkey_setting(); }

    // Signs `data` with key `name` and answers the signature file's text.
    static std::string sign(const std::string& data, const char* name, bool legacy = false) {
        return key(name).sign(
            data, legacy ? test::MinisignKey::Form::Legacy : test::MinisignKey::Form::Prehashed);
    }

    static std::unique_ptr<test::TempDir> s_dir;
    static std::unique_ptr<test::MinisignKey> s_a, s_b;
};

std::unique_ptr<test::TempDir> Minisign::s_dir;
std::unique_ptr<test::MinisignKey> Minisign::s_a, Minisign::s_b;

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheTool) {
    const std::string data = "archive bytes \x00\x01\x02 and more" + std::string(100000, 'x');
    // Both forms of signature go through the same checks, first in one call and then piece by
    // piece.
    for (bool legacy : {false, true}) {
        const auto sig_text = sign(data, "a", legacy);
        const auto sig = minisign::Signature::parse(sig_text);
        ASSERT_TRUE(sig) << sig.error().message;
        EXPECT_EQ(sig->algorithm, legacy ? minisign::SignatureAlgorithm::Legacy
                                         : minisign::SignatureAlgorithm::Prehashed);
        // The parsed comment comes without its "trusted comment: " prefix.
        EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:app.tar.gz");
        // The signature file is text that already contains base64 lines, and the whole text is
        // encoded once more for this call. The key setting has the same double form.
        const auto r = verify_archive(bytes_of(data), base64_encode(sig_text), key_setting("a"));
        EXPECT_TRUE(r) << (r ? "" : r.error().message);

        // Fed in pieces, the verifier reaches the same answer.
        ArchiveVerifier verifier(key_setting("a"), base64_encode(sig_text));
        // The data is a little over 100000 bytes, so it arrives in 13 pieces. The last is shorter
        // than 7777 because substr() stops at the end of the string.
        for (size_t at = 0; at < data.size(); at += 7777) {
            verifier.update(bytes_of(std::string_view(data).substr(at, 7777)));
        }
        // The complete data is handed over again at the end. A legacy signature covers the file
        // itself and not a hash of it, so the pieces seen so far cannot stand in for the whole.
        EXPECT_TRUE(verifier.finish(bytes_of(data)));
    }
}

// Line endings and the first comment line may change on the way without harm, since neither is
// covered by the signature.
TEST_F(Minisign, AcceptsCarriageReturnsAndAnyUntrustedComment) {
    const std::string data = "crlf";
    auto sig_text = sign(data, "a");
    auto key_text = s_a->public_text();
    // Puts a carriage return before each newline, so "a\nb" becomes "a\r\nb". It is applied to the
    // inner text, before the outer base64 encoding.
    const auto crlf = [](std::string s) {
        std::string out;
        for (char c : s) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    };
    EXPECT_TRUE(verify_archive(bytes_of(data), base64_encode(crlf(sig_text)),
                               base64_encode(crlf(key_text))));
    // The untrusted comment is outside the signature.
    sig_text.replace(0, sig_text.find('\n'), "untrusted comment: changed");
    // The replacement stopped before the first newline, so the text keeps its line structure and
    // only the wording of the comment differs.
    EXPECT_TRUE(verify_archive(bytes_of(data), base64_encode(sig_text), base64_encode(key_text)));
}

// Separates two kinds of refusal: a key id that does not match is reported as such, while a
// matching id with a wrong key, altered data or an altered trusted comment fails in the
// verification itself.
TEST_F(Minisign, RejectsWhatWasNotSignedByTheKey) {
    const std::string data = "the real archive";
    const auto good = sign(data, "a");
    const auto by_other_key = sign(data, "b");

    // The trusted comment changed after signing.
    std::string tampered_comment = good;
    // The searched text is 18 characters long, so `at` is the first character of the comment's
    // content. The newline in front keeps the search from matching inside "untrusted comment: " on
    // the first line.
    const auto at = tampered_comment.find("\ntrusted comment: ") + 18;
    tampered_comment.insert(at, "x");

    // Key "b" wearing the key id of "a".
    auto key_a = *base64_decode(s_a->public_text().substr(s_a->public_text().find('\n') + 1, 56));
    // The 56 base64 characters of the key line decode to 42 bytes: 2 for the algorithm, 8 for the
    // key id and 32 for the key.
    auto key_b = *base64_decode(s_b->public_text().substr(s_b->public_text().find('\n') + 1, 56));
    // The first 10 bytes, algorithm and id, come from "a" and the remaining 32 from "b". The id
    // check therefore passes and only the verification can expose the key.
    const std::string forged_key = "untrusted comment: forged\n" +
                                   base64_encode(key_a.substr(0, 10) + key_b.substr(10)) + "\n";

    struct Case {
        const char* name;
        std::string data;
        std::string sig_text;
        std::string key_setting;
        const char* message;
    };
    const Case cases[] = {
        {"other key", data, by_other_key, key_setting("a"), minisign::kUnexpectedKeyId.data()},
        {"tampered data", data + "!", good, key_setting("a"), minisign::kVerificationFailed.data()},
        {"tampered comment", data, tampered_comment, key_setting("a"),
         minisign::kVerificationFailed.data()},
        {"forged key id", data, good, base64_encode(forged_key),
         minisign::kVerificationFailed.data()},
    };
    for (const auto& c : cases) {
        const auto r = verify_archive(bytes_of(c.data), base64_encode(c.sig_text), c.key_setting);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, ErrorCode::SignatureInvalid) << c.name;
        // The whole message is compared, so the two kinds of refusal cannot be mistaken for each
        // other.
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

// Fixes the order of decoding as well as the messages: when both texts are bad, the error concerns
// the key.
TEST_F(Minisign, ReportsUndecodableTextsKeyFirst) {
    const std::string data = "bytes";
    const auto good_sig = base64_encode(sign(data, "a"));
    const auto good_key = key_setting("a");
    // The bytes 0xFF and 0xFE never occur in UTF-8. The outer base64 is valid, so decoding
    // succeeds and the failure comes one stage later, when the bytes are read as text.
    const std::string not_utf8 = base64_encode("\xff\xfe comment\nRWQ\n");
    // The first underscore, character 95, stands at offset 3 and is outside the standard base64
    // alphabet, which gives the message expected below.
    const std::string shipped_placeholder = "PUT_THE_RELEASE_PUBLIC_KEY_HERE!";
    // Builds a key text with a valid frame around any binary content. A complete key has 42 bytes,
    // so "Ed" with 39 more is one too short, while "Xd" with 40 has the right length and fails by
    // its algorithm alone.
    const auto key_line = [](std::string bytes) {
        return base64_encode("untrusted comment: k\n" + base64_encode(bytes) + "\n");
    };
    // Does the same for a signature of four lines. Its binary part needs 74 bytes: 2 for the
    // algorithm, 8 for the key id and 64 for the signature. "EX" with 72 more is complete but of
    // an unknown algorithm, and "ED" with 71 is one short.
    const auto sig_lines = [&](std::string bin) {
        return base64_encode("untrusted comment: s\n" + base64_encode(bin) +
                             "\ntrusted comment: t\n" + base64_encode(std::string(64, 'g')) + "\n");
    };

    struct Case {
        const char* name;
        std::string key;
        std::string sig;
        ErrorCode kind;
        std::string message;
    };
    // In the case with both texts bad, "Zg=" lacks its second padding sign and "!!!!" consists of
    // invalid symbols. The expected "Invalid padding" can therefore only come from the key.
    const Case cases[] = {
        {"placeholder key", shipped_placeholder, good_sig, ErrorCode::Base64Invalid,
         "Invalid symbol 95, offset 3."},
        {"bad key and bad signature", "Zg=", "!!!!", ErrorCode::Base64Invalid, "Invalid padding"},
        {"bad signature base64", good_key, good_sig + "=", ErrorCode::Base64Invalid,
         "Invalid padding"},
        {"key not UTF-8", not_utf8, good_sig, ErrorCode::SignatureText,
         errors::signature_text(not_utf8).message},
        {"signature not UTF-8", good_key, not_utf8, ErrorCode::SignatureText,
         errors::signature_text(not_utf8).message},
        {"key of one line", base64_encode("RWQ="), good_sig, ErrorCode::SignatureInvalid,
         std::string(minisign::kInvalidEncoding)},
        {"key too short", key_line("Ed" + std::string(39, 'k')), good_sig,
         ErrorCode::SignatureInvalid, std::string(minisign::kInvalidEncoding)},
        {"key of another algorithm", key_line("Xd" + std::string(40, 'k')), good_sig,
         ErrorCode::SignatureInvalid, std::string(minisign::kUnexpectedAlgorithm)},
        {"signature of another algorithm", good_key, sig_lines("EX" + std::string(72, 's')),
         ErrorCode::SignatureInvalid, std::string(minisign::kUnsupportedAlgorithm)},
        {"signature line too short", good_key, sig_lines("ED" + std::string(71, 's')),
         ErrorCode::SignatureInvalid, std::string(minisign::kInvalidEncoding)},
        {"signature of three lines", good_key, base64_encode("untrusted comment: s\nRUQ=\nx\n"),
         ErrorCode::SignatureInvalid, std::string(minisign::kInvalidEncoding)},
    };
    for (const auto& c : cases) {
        // The signature goes before the key in this call, the reverse of their order in Case. Both
        // are strings, so the compiler would not notice a mix-up.
        const auto r = verify_archive(bytes_of(data), c.sig, c.key);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.kind) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

}  // namespace
}  // namespace lv::update
