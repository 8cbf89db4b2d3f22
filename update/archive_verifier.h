#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/minisign.h"
#include "update/update_error.h"

namespace lv::update {

// Verifies downloaded archive bytes against the signature text of a release
// and the signing key text of the settings (both base64 of minisign files).
//
// The key and signature are read when the verifier is made, so that a
// prehashed signature's digest can be computed while the bytes arrive; any
// problem with them is still reported only by finish(), in the order of the
// checks: key base64 (Base64Invalid), key UTF-8 (SignatureText naming the
// key text), key format (SignatureInvalid), then the same three for the
// signature, then the verification itself (SignatureInvalid).
class ArchiveVerifier {
  public:
    ArchiveVerifier(std::string_view signing_key_text, std::string_view signature_text);

    // Feeds the next piece of the archive, in order.
    void update(std::span<const std::uint8_t> bytes);

    // True when finish() needs every byte again: a legacy signature (or a
    // key or signature that fails anyway) is checked against the bytes, a
    // prehashed one against the running digest.
    bool needs_bytes() const { return !m_hash && !m_error; }

    // `all_bytes` is everything fed so far; read only when needs_bytes().
    Result<void> finish(std::span<const std::uint8_t> all_bytes);

  private:
    std::optional<Error> m_error;
    std::optional<minisign::PublicKey> m_key;
    std::optional<minisign::Signature> m_signature;
    std::optional<minisign::Blake2b512> m_hash;
};

// The whole verification in one call.
Result<void> verify_archive(std::span<const std::uint8_t> bytes, std::string_view signature_text,
                            std::string_view signing_key_text);

}  // namespace lv::update
