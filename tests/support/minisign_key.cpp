/*
 * Runs the `minisign` program for each key pair and signature, so tests work with the tool's real
 * output. One constructor generates a pair, while `test_release` only points at files already in
 * the build tree. Bytes to be signed go through a file first, and a `minisign` run that fails
 * throws with the program's error text.
 */
#include "tests/support/minisign_key.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/base64.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace lv::test {

MinisignKey::MinisignKey(const std::filesystem::path& dir, const std::string& name)
    : m_dir(dir), m_public(dir / (name + ".pub")), m_secret(dir / (name + ".key")) {
    // -f replaces an existing pair of the same name, and -W makes the secret key without a
    // password, so no prompt holds up the test.
    const auto r = run_process(
        {"minisign", "-G", "-f", "-p", m_public.string(), "-s", m_secret.string(), "-W"});
    if (r.exit_status != 0)
        throw std::runtime_error("minisign -G failed: " + r.err);
}

MinisignKey MinisignKey::test_release(const std::filesystem::path& scratch) {
    const std::filesystem::path base = binary_dir() + "/test-release";
    return MinisignKey(scratch, base.string() + ".pub", base.string() + ".key");
}

std::string MinisignKey::sign_file(const std::filesystem::path& file, Form form,
                                   const std::string& trusted_comment) const {
    std::vector<std::string> args = {"minisign", "-S",          "-s", m_secret.string(),
                                     "-m",       file.string(), "-t", trusted_comment};
    if (form == Form::Legacy)
        args.push_back("-l");
    const auto r = run_process(args);
    if (r.exit_status != 0)
        throw std::runtime_error("minisign -S failed: " + r.err);
    return read_file(file.string() + ".minisig");
}

std::string MinisignKey::sign(const std::string& data, Form form,
                              const std::string& trusted_comment) const {
    // Named after the public key: app.pub gives app.data, which the next call overwrites together
    // with its signature.
    const auto file = m_dir / (m_public.stem().string() + ".data");
    write_file(file, data);
    return sign_file(file, form, trusted_comment);
}

std::string MinisignKey::public_text() const {
    return read_file(m_public);
}

std::string MinisignKey::pubkey_setting() const {
    return base64_encode(public_text());
}

}  // namespace lv::test
