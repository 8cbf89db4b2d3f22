#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/url.h"

namespace lv::update {

// The updater's entry of the extension settings. Only `endpoints` and
// `pubkey` are read; other keys are ignored.
struct UpdaterSettings {
    std::vector<Url> endpoints;  // in the order to try them; https only
    std::string pubkey;          // base64 of the minisign public key text

    // Fails with the JSON reader's message (a missing `pubkey`, a value of
    // the wrong type), the URL parser's message, or "The configured updater
    // endpoint must use a secure protocol like `https`." for another scheme.
    static Result<UpdaterSettings> from_json(const Json& value);
};

}  // namespace lv::update
