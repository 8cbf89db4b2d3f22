/*
 * Checks an archive against a minisign signature, piece by piece or in one call. The constructor
 * decodes and parses the key, then the signature, and keeps the first failure in m_error. update()
 * feeds the running hash where there is one, and finish() returns the stored error or verifies, so
 * it comes last.
 */
#include "update/archive_verifier.h"

#include "base/base64.h"
#include "base/percent_encoding.h"

namespace lv::update {
namespace {

// Base64 text to the UTF-8 text it encodes.
Result<std::string> decode_text(std::string_view encoded) {
    auto bytes = base64_decode(encoded);
    if (!bytes)
        return fail(bytes.error().as(ErrorCode::Base64Invalid));
    if (!is_valid_utf8(*bytes))
        return fail(errors::signature_text(encoded));
    return std::move(*bytes);
}

// A minisign key or signature file (T), given as base64 text.
template <class T>
Result<T> parse_encoded(std::string_view encoded) {
    LV_TRY_ASSIGN(const auto text, decode_text(encoded));
    auto parsed = T::parse(text);
    if (!parsed)
        return fail(parsed.error().as(ErrorCode::SignatureInvalid));
    return std::move(*parsed);
}

}  // namespace

ArchiveVerifier::ArchiveVerifier(std::string_view signing_key_text,
                                 std::string_view signature_text) {
    auto key = parse_encoded<minisign::PublicKey>(signing_key_text);
    if (!key) {
        m_error = key.error();
        return;
    }
    auto sig = parse_encoded<minisign::Signature>(signature_text);
    if (!sig) {
        m_error = sig.error();
        return;
    }
    // Both are set only once the key and the signature have parsed, so finish() may dereference
    // them whenever m_error is empty.
    m_key = *key;
    m_signature = std::move(*sig);
    // With any other algorithm m_hash stays empty: update() then does nothing, and finish()
    // verifies all_bytes instead.
    if (m_signature->algorithm == minisign::SignatureAlgorithm::Prehashed)
        m_hash.emplace();
}

void ArchiveVerifier::update(std::span<const std::uint8_t> bytes) {
    if (m_hash)
        m_hash->update(bytes);
}

Result<void> ArchiveVerifier::finish(std::span<const std::uint8_t> all_bytes) {
    if (m_error)
        return fail(*m_error);
    const auto verified = m_hash ? minisign::verify_digest(*m_key, *m_signature, m_hash->finish())
                                 : minisign::verify(*m_key, *m_signature, all_bytes);
    if (!verified) {
        return fail(verified.error().as(ErrorCode::SignatureInvalid));
    }
    return {};
}

Result<void> verify_archive(std::span<const std::uint8_t> bytes, std::string_view signature_text,
                            std::string_view signing_key_text) {
    ArchiveVerifier verifier(signing_key_text, signature_text);
    verifier.update(bytes);
    return verifier.finish(bytes);
}

}  // namespace lv::update
