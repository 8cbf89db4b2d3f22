/*
 * Reads the updater's settings from JSON, stopping at the first problem with a message for the
 * caller. Endpoints are optional and checked one by one, while the public key is required but only
 * its type is checked here; its text is stored undecoded.
 */
#include "update/settings.h"

#include "base/text_format.h"
#include "update/update_error.h"

namespace lv::update {

Result<UpdaterSettings> UpdaterSettings::from_json(const Json& value) {
    if (!value.is_object()) {
        return fail(lv::format("invalid type: {}, expected the updater settings object",
                               value.type_name()));
    }
    UpdaterSettings settings;
    // Absent or null leaves the list empty, which is not an error here.
    if (const auto it = value.find("endpoints"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) {
            return fail(lv::format("invalid type: {}, expected a sequence for `endpoints`",
                                   it->type_name()));
        }
        for (const auto& e : *it) {
            if (!e.is_string()) {
                return fail(lv::format("invalid type: {}, expected a URL string in `endpoints`",
                                       e.type_name()));
            }
            LV_TRY_ASSIGN(auto url, Url::parse(e.get<std::string>()));
            // One endpoint with another scheme rejects the whole configuration; it is not skipped
            // in favour of the rest.
            if (url.scheme() != "https")
                return fail(errors::insecure_endpoint().message);
            settings.endpoints.push_back(std::move(url));
        }
    }
    // Unlike `endpoints`, a null `pubkey` does not count as absent: it fails as a wrong type.
    const auto pubkey = value.find("pubkey");
    if (pubkey == value.end())
        return fail("missing field `pubkey`");
    if (!pubkey->is_string()) {
        return fail(
            lv::format("invalid type: {}, expected a string for `pubkey`", pubkey->type_name()));
    }
    settings.pubkey = pubkey->get<std::string>();
    return settings;
}

}  // namespace lv::update
