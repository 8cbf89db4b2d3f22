#pragma once

#include <filesystem>
#include <string>

namespace lv::test {

// A key pair made by the real `minisign` program (no password), kept in a
// directory of the caller's.
class MinisignKey {
  public:
    // Generates the pair as `name`.pub and `name`.key in `dir`.
    MinisignKey(const std::filesystem::path& dir, const std::string& name);
    // The pair this build tree's test programs trust (the test build of the
    // install helper has its public key compiled in). Signing with it
    // writes into `scratch`.
    static MinisignKey test_release(const std::filesystem::path& scratch);

    enum class Form { Prehashed, Legacy };

    // Signs `file` into `file`.minisig and answers the signature file's text.
    std::string sign_file(
        const std::filesystem::path& file, Form form = Form::Prehashed,
        const std::string& trusted_comment = "timestamp:1700000000\tfile:app.tar.gz") const;
    // Signs bytes (through a file beside the keys).
    std::string sign(
        const std::string& data, Form form = Form::Prehashed,
        const std::string& trusted_comment = "timestamp:1700000000\tfile:app.tar.gz") const;

    const std::filesystem::path& public_file() const { return m_public; }
    const std::filesystem::path& secret_file() const { return m_secret; }
    // The public key file's text, and its base64 as the updater's `pubkey` setting.
    std::string public_text() const;
    std::string pubkey_setting() const;

  private:
    MinisignKey(std::filesystem::path dir, std::filesystem::path public_file,
                std::filesystem::path secret_file)
        : m_dir(std::move(dir)),
          m_public(std::move(public_file)),
          m_secret(std::move(secret_file)) {}
    std::filesystem::path m_dir, m_public, m_secret;
};

}  // namespace lv::test
