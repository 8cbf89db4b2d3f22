#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/rfc3339.h"
#include "base/semver.h"
#include "update/http_client.h"
#include "update/manifest.h"
#include "update/settings.h"
#include "update/update_error.h"

namespace lv::update {

// The options of one check, as the page gives them (all optional).
struct CheckOptions {
    // [name, value] pairs in order; a later pair replaces an earlier one of
    // the same name.
    std::optional<std::vector<std::pair<std::string, std::string>>> headers;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy;
    std::optional<std::string> target;
    std::optional<bool> allow_downgrades;
};

enum class DecisionRule {
    NewerOnly,         // an update is a greater version
    DifferentVersion,  // any other version, lower ones included
};

// What the checker takes from the process rather than from the page.
struct CheckerEnvironment {
    Platform platform = Platform::current();
    // The running executable; none reads it from the operating system.
    std::optional<std::filesystem::path> executable;
    // See HttpSetup::extra_ca_file: tests and test builds only.
    std::filesystem::path extra_ca_file;
    // How long the server may send nothing before the check fails.
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
};

// The installed bundle for an executable: its directory, or, when that
// directory's text contains "Contents/MacOS", the directory two levels
// above. Fails with InstallPathUnknown when a parent is missing.
Result<std::filesystem::path> installed_bundle_path(const std::filesystem::path& executable);

// The endpoint URL with its placeholders filled: in the serialised URL,
// "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D",
// "%7B%7Bbundle_type%7D%7D", then the same names in plain "{{...}}" form.
// The version is percent-encoded (controls, 0x7F, non-ASCII and "+").
std::string fill_endpoint(const Url& endpoint, const Version& current, std::string_view target,
                          const Platform& platform);

// A found update, as kept for the page in its resource table. Copied, never
// changed in place.
struct PendingUpdate {
    std::string current_version;
    std::string version;  // normalised: "v1.2.0" in the manifest reads "1.2.0"
    std::optional<DateTime> date;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;
    Json raw_json;       // the manifest as received
    HeaderMap headers;   // the checker's, without the added Accept
    HttpSetup http;      // the checker's timeout, proxy and trust
    std::string pubkey;  // the signing key text of the settings
    std::filesystem::path install_path;
};

// What the page is told about a found update, without its resource id.
struct UpdateMetadata {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;  // rendered in RFC 3339
    std::optional<std::string> body;
    Json raw_json;

    // Fails with DateFormat when the publication instant cannot be rendered;
    // call it before storing the update, so that nothing is stored then.
    static Result<UpdateMetadata> describe(const PendingUpdate& update);

    // {"rid":..,"currentVersion":..,"version":..,"date":..,"body":..,"rawJson":..}
    Json to_json(std::uint32_t rid) const;
};

// Built for one check from the settings and the page's options.
class UpdateChecker {
  public:
    // Validates the options in order (header names and values, proxy URL),
    // then requires an endpoint (NoEndpoints) and derives the installed
    // bundle path (IoFailure, InstallPathUnknown). The first failure wins.
    static Result<UpdateChecker> build(const UpdaterSettings& settings,
                                       const Version& current_version, const CheckOptions& options,
                                       const CheckerEnvironment& environment = {});

    // Asks the endpoints in order until one answers 204 (no update) or with
    // a readable manifest; then decides. Answers the update, or none when
    // there is no newer (or, with allowDowngrades, different) version.
    // Blocks on the network; call it off the main thread. Sends the
    // requests one after another, each through a fresh client.
    Result<std::optional<PendingUpdate>> check() const;

    const HeaderMap& headers() const { return m_headers; }
    const HttpSetup& http() const { return m_http; }
    const std::optional<std::string>& target() const { return m_target; }
    DecisionRule rule() const { return m_rule; }
    const std::filesystem::path& install_path() const { return m_install_path; }

  private:
    UpdaterSettings m_settings;
    Version m_current;
    Platform m_platform;
    HeaderMap m_headers;
    HttpSetup m_http;
    std::optional<std::string> m_target;
    DecisionRule m_rule = DecisionRule::NewerOnly;
    std::filesystem::path m_install_path;
};

}  // namespace lv::update
