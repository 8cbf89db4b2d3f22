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
    std::filesystem::path m_dir, m_public, m_secret;
};

}  // namespace lv::test
