/*
 * Parses minisign public keys and signatures and checks data against them with libsodium. Both
 * parsers split the text into lines, decode the base64 ones to an exact length and cut the fields
 * out at fixed offsets. verify() hashes the data first when the signature is prehashed, while
 * verify_digest() starts from a digest computed elsewhere, for example by feeding Blake2b512 in
 * pieces. Both paths end in verify_message(), which requires the key id, the signature and the
 * global signature all to match.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/base64.h"

namespace lv::update::minisign {
namespace {

void ensure_sodium() {
    // The function-local static runs sodium_init() once, even when several threads arrive here
    // together.
    static const int ready = sodium_init();
    (void)ready;
}

// Lines of a text file; a CR before the LF is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final LF adds no empty line:
    // "a\r\nb\n" gives "a" and "b", and empty text gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

template <size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
    // Copies N bytes without looking at the length of `from`; callers pass slices of lines that
    // decoded_line() has already held to their full size.
    std::memcpy(out.data(), from.data(), N);
}

// The base64 line `index` of a key or signature file, decoded to exactly
// `size` bytes.
Result<std::string> decoded_line(const std::vector<std::string_view>& lines, size_t index,
                                 size_t size) {
    if (lines.size() <= index)
        return fail(std::string(kInvalidEncoding));
    auto bin = base64_decode(lines[index]);
    // Demanding the exact size here is what lets the parsers use fixed offsets without further
    // bounds checks.
    if (!bin || bin->size() != size)
        return fail(std::string(kInvalidEncoding));
    return std::move(*bin);
}

std::span<const unsigned char> as_uchars(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

Result<PublicKey> PublicKey::parse(std::string_view text) {
    LV_TRY_ASSIGN(const auto bin, decoded_line(split_lines(text), 1, 42));
    if (bin[0] != 'E' || (bin[1] != 'd' && bin[1] != 'D')) {
        return fail(std::string(kUnexpectedAlgorithm));
    }
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(bin).substr(2, 8));
    copy_bytes(key.key, std::string_view(bin).substr(10, 32));
    return key;
}

Result<Signature> Signature::parse(std::string_view text) {
    static constexpr std::string_view kTrustedPrefix = "trusted comment: ";
    const auto lines = split_lines(text);
    if (lines.size() < 4)
        return fail(std::string(kInvalidEncoding));
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature, hence the offsets 0, 2 and 10
    // below.
    LV_TRY_ASSIGN(const auto bin, decoded_line(lines, 1, 74));
    Signature sig;
    const std::string_view algorithm = std::string_view(bin).substr(0, 2);
    if (algorithm == "Ed") {
        sig.algorithm = SignatureAlgorithm::Legacy;
    } else if (algorithm == "ED") {
        sig.algorithm = SignatureAlgorithm::Prehashed;
    } else {
        return fail(std::string(kUnsupportedAlgorithm));
    }
    copy_bytes(sig.key_id, std::string_view(bin).substr(2, 8));
    copy_bytes(sig.signature, std::string_view(bin).substr(10, 64));
    if (!lines[2].starts_with(kTrustedPrefix))
        return fail(std::string(kInvalidEncoding));
    // Kept without its prefix and line ending, because the global signature is checked over
    // exactly these bytes; trimming or altering them would make verification fail.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    LV_TRY_ASSIGN(const auto global, decoded_line(lines, 3, 64));
    copy_bytes(sig.global_signature, global);
    return sig;
}

Blake2b512::Blake2b512() {
    // The header reserves plain bytes in place of libsodium's state type; this stops the build if
    // they are too few for it.
    static_assert(sizeof(crypto_generichash_state) <= sizeof(m_state));
    ensure_sodium();
    // No key is used, and the length given must equal the size of Digest, 64 bytes, which finish()
    // asks for.
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state.data()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void Blake2b512::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state.data()),
                              bytes.data(), bytes.size());
}

// Finalizing consumes the state, so call this once, after the last update(); another hash needs a
// new object.
Digest Blake2b512::finish() {
    Digest out{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state.data()),
                             out.data(), out.size());
    return out;
}

namespace {

Result<void> verify_message(const PublicKey& key, const Signature& signature,
                            std::span<const std::uint8_t> message) {
    ensure_sodium();
    // Compared first so that a signature made with another key gets its own message and not a
    // general verification failure.
    if (key.key_id != signature.key_id)
        return fail(std::string(kUnexpectedKeyId));
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return fail(std::string(kVerificationFailed));
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment, so a
    // 10-byte comment gives a 74-byte message. This ties the comment to this very signature:
    // changing it, or moving it to another one, fails the check.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    const auto comment = as_uchars(signature.trusted_comment);
    global.insert(global.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return fail(std::string(kVerificationFailed));
    }
    return {};
}

}  // namespace

Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> data) {
    if (signature.algorithm == SignatureAlgorithm::Legacy) {
        return verify_message(key, signature, data);
    }
    Blake2b512 hash;
    hash.update(data);
    return verify_digest(key, signature, hash.finish());
}

Result<void> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest) {
    // A legacy signature covers the data itself, so a digest could never match it; refusing it
    // here gives a clearer error than a failed verification.
    if (signature.algorithm != SignatureAlgorithm::Prehashed) {
        return fail(std::string(kUnexpectedAlgorithm));
    }
    // The 64 digest bytes are themselves the signed message.
    return verify_message(key, signature, digest);
}

}  // namespace lv::update::minisign
