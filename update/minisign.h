#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lv::update::minisign {

// Texts of the failures, passed to the page verbatim.
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kUnexpectedKeyId =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;

// A minisign public key: the text of a key file, a comment line and then the
// base64 of "Ed" (or "ED"), an 8-byte key id and a 32-byte Ed25519 key. Lines
// end with LF or CRLF.
struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};

    // Fails with kInvalidEncoding for a missing line, bad base64 or a length
    // other than 42 bytes, and with kUnexpectedAlgorithm when the bytes do not
    // begin with "Ed" or "ED".
    static Result<PublicKey> parse(std::string_view text);
};

enum class SignatureAlgorithm {
    Legacy,     // "Ed": the signature covers the data itself
    Prehashed,  // "ED": the signature covers the BLAKE2b-512 digest of the data
};

// A minisign signature file: untrusted comment line, base64 signature line
// (2-byte algorithm, 8-byte key id, 64-byte signature), "trusted comment: "
// line, base64 global signature line (64 bytes) over the signature bytes
// followed by the trusted comment text.
struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};

    // Fails with kInvalidEncoding for a missing or malformed line and with
    // kUnsupportedAlgorithm for an algorithm other than "Ed" and "ED".
    static Result<Signature> parse(std::string_view text);
};

// BLAKE2b with a 64-byte output, fed in pieces.
class Blake2b512 {
  public:
    Blake2b512();
    void update(std::span<const std::uint8_t> bytes);
    Digest finish();

  private:
    alignas(64) std::array<unsigned char, 384> m_state;
};

// Checks `data` against the signature by the minisign rules: key ids equal
// (kUnexpectedKeyId), the signature over the data or its digest, then the
// global signature (kVerificationFailed for either).
Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> data);

// The same for a prehashed signature whose data digest is already known.
// A legacy signature needs the data itself and fails with kUnexpectedAlgorithm.
Result<void> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);

}  // namespace lv::update::minisign
