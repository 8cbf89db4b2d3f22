#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lv::update {

// The error catalogue of the updater. Every kind reaches the page as its
// message alone; the kind is for callers and tests.
enum class UpdateErrorKind {
    NoEndpoints,
    NoRelease,
    InstallPathUnknown,
    PlatformMissing,
    FallbackPlatformsMissing,
    DownloadFailed,
    SignatureText,
    HeaderNameInvalid,
    HeaderValueInvalid,
    DateFormat,
    InsecureEndpoint,
    ManifestInvalid,
    UrlInvalid,
    Transport,
    IoFailure,
    Base64Invalid,
    SignatureInvalid,
    ShellError,
};

struct UpdateError {
    UpdateErrorKind kind;
    std::string message;

    // Kinds with a fixed text, or a fixed text around a detail.
    static UpdateError no_endpoints();
    static UpdateError no_release();
    static UpdateError install_path_unknown();
    static UpdateError platform_missing(std::string_view key);
    static UpdateError fallback_platforms_missing(const std::vector<std::string>& keys);
    static UpdateError download_failed(std::string_view detail);
    static UpdateError signature_text(std::string_view undecodable);
    static UpdateError header_name_invalid();
    static UpdateError header_value_invalid();
    static UpdateError date_format();
    static UpdateError insecure_endpoint();
    // "The resource id {} is invalid."
    static UpdateError invalid_resource_id(std::uint32_t rid);

    // Kinds that carry a component's message verbatim.
    static UpdateError from(UpdateErrorKind kind, std::string message) {
        return UpdateError{kind, std::move(message)};
    }
    static UpdateError from(UpdateErrorKind kind, const Error& error) {
        return UpdateError{kind, error.message};
    }

    Error to_error() const { return Error{message}; }

    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

template <class T>
using UpdateResult = std::expected<T, UpdateError>;

inline std::unexpected<UpdateError> update_fail(UpdateError error) {
    return std::unexpected(std::move(error));
}
inline std::unexpected<UpdateError> update_fail(UpdateErrorKind kind, std::string message) {
    return std::unexpected(UpdateError{kind, std::move(message)});
}

}  // namespace lv::update
