/*
 * Asks the configured endpoints for a release manifest and works out whether it offers an update
 * to the current version. build() validates the options and finds the install path without sending
 * a request. check() then fills in and requests the endpoints in order, up to the first manifest
 * it can read, and chooses the platform's download before it compares versions. The result is an
 * error, an empty optional for no update, or a PendingUpdate that carries the HTTP settings and
 * key along with the download URL.
 */
#include "update/checker.h"

#include <cstdio>
#include <system_error>

#include "base/json.h"
#include "base/process_info.h"
#include "base/text_format.h"

namespace lv::update {
namespace {

// A release manifest is a few kilobytes; the server is not trusted to stop.
constexpr JsonBounds kManifest{.max_bytes = size_t{4} << 20, .max_depth = 64};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a value that contains `from` is not expanded
    // again and the loop ends. `from` must not be empty, since an empty string is found at every
    // position.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string encode_version(const std::string& version) {
    std::string out;
    for (char ch : version) {
        const auto c = static_cast<unsigned char>(ch);
        // A plus sign in a query is commonly read as a space, so "1.0.0+5" becomes "1.0.0%2B5".
        // The unsigned cast above keeps bytes from 0x80 up from turning negative.
        if (c < 0x20 || c >= 0x7F || c == '+') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

Result<std::filesystem::path> running_executable() {
    auto path = executable_path();
    if (!path)
        return fail(ErrorCode::IoFailure, "cannot find the running program");
    return std::filesystem::path(*path);
}

bool is_update(const Version& release, const Version& current, DecisionRule rule) {
    // With release 1.2.0 and current 1.3.0, NewerOnly says no and the other rule says yes, which
    // is how a downgrade gets offered. Equal versions are no update under either.
    return rule == DecisionRule::NewerOnly ? release > current : release != current;
}

}  // namespace

Result<std::filesystem::path> installed_bundle_path(const std::filesystem::path& executable) {
    const auto parent = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
        // The root is its own parent and a bare file name has none; both count as having no
        // parent.
        if (!p.has_parent_path() || p.parent_path() == p)
            return std::nullopt;
        return p.parent_path();
    };
    auto dir = parent(executable);
    if (!dir)
        return fail(errors::install_path_unknown());
    // In a macOS bundle, /Applications/A.app/Contents/MacOS/a gives .../Contents/MacOS first; two
    // more steps up reach /Applications/A.app.
    if (dir->string().find("Contents/MacOS") != std::string::npos) {
        for (int i = 0; i < 2; ++i) {
            dir = parent(*dir);
            if (!dir)
                return fail(errors::install_path_unknown());
        }
    }
    return *dir;
}

std::string fill_endpoint(const Url& endpoint, const Version& current, std::string_view target,
                          const Platform& platform) {
    const std::string version = encode_version(current.to_string());
    std::string url(endpoint.href());
    const std::pair<std::string_view, std::string_view> values[] = {
        {"current_version", version},
        {"target", target},
        {"arch", platform.arch},
        {"bundle_type", platform.installer},
    };
    for (const auto& [name, value] : values) {
        replace_all(url, lv::format("%7B%7B{}%7D%7D", name), value);
    }
    for (const auto& [name, value] : values) {
        replace_all(url, lv::format("{{{}}}", name), value);
    }
    return url;
}

Result<UpdateMetadata> UpdateMetadata::describe(const PendingUpdate& update) {
    UpdateMetadata m;
    m.current_version = update.current_version;
    m.version = update.version;
    if (update.date) {
        auto rendered = format_rfc3339(*update.date);
        if (!rendered)
            return fail(errors::date_format());
        m.date = std::move(*rendered);
    }
    m.body = update.notes;
    m.raw_json = update.raw_json;
    return m;
}

Json UpdateMetadata::to_json(std::uint32_t rid) const {
    Json j = Json::object();
    j["rid"] = rid;
    j["currentVersion"] = current_version;
    j["version"] = version;
    // A missing date or body is written as null, so both keys are present in the object either
    // way.
    j["date"] = date ? Json(*date) : Json(nullptr);
    j["body"] = body ? Json(*body) : Json(nullptr);
    j["rawJson"] = raw_json;
    return j;
}

Result<UpdateChecker> UpdateChecker::build(const UpdaterSettings& settings,
                                           const Version& current_version,
                                           const CheckOptions& options,
                                           const CheckerEnvironment& environment) {
    UpdateChecker c;
    c.m_settings = settings;
    c.m_current = current_version;
    c.m_platform = environment.platform;
    c.m_http.extra_ca_file = environment.extra_ca_file;
    c.m_http.stall_timeout = environment.stall_timeout;
    if (options.headers) {
        for (const auto& [name, value] : *options.headers) {
            if (!is_header_name(name))
                return fail(errors::header_name_invalid());
            if (!is_header_value(value))
                return fail(errors::header_value_invalid());
            c.m_headers.set(name, value);
        }
    }
    if (options.timeout_ms) {
        // The cap comes before the cast: a value above INT64_MAX would otherwise turn into a
        // negative timeout.
        c.m_http.timeout = std::chrono::milliseconds(
            static_cast<std::int64_t>(std::min<std::uint64_t>(*options.timeout_ms, INT64_MAX)));
    }
    if (options.proxy) {
        const auto proxy = Url::parse(*options.proxy);
        if (!proxy)
            return fail(proxy.error().as(ErrorCode::UrlInvalid));
        c.m_http.proxy = std::string(proxy->href());
    }
    c.m_target = options.target;
    if (options.allow_downgrades.value_or(false))
        c.m_rule = DecisionRule::DifferentVersion;
    if (c.m_settings.endpoints.empty())
        return fail(errors::no_endpoints());

    auto executable = environment.executable
                          ? Result<std::filesystem::path>(*environment.executable)
                          : running_executable();
    if (!executable)
        return fail(executable.error());
    auto bundle = installed_bundle_path(*executable);
    if (!bundle)
        return fail(bundle.error());
    c.m_install_path = std::move(*bundle);
    return c;
}

Result<std::optional<PendingUpdate>> UpdateChecker::check() const {
    // The default Accept goes into a copy, so the headers handed on in PendingUpdate remain just
    // those given to build().
    HeaderMap request_headers = m_headers;
    if (!request_headers.contains("Accept"))
        request_headers.set("Accept", "application/json");
    // The operating system stands in for an unset target only in the URL; choose_download() below
    // gets m_target itself and can tell that none was set.
    const std::string target = m_target.value_or(m_platform.os);

    // Holds the latest failed request or unusable manifest. A status outside 2xx leaves it
    // untouched, so if every endpoint answers 404, the check ends with errors::no_release().
    std::optional<Error> last_error;
    std::optional<std::pair<ReleaseManifest, Json>> release;
    for (const auto& endpoint : m_settings.endpoints) {
        // A filled-in address that does not parse ends the whole check; later endpoints are not
        // tried.
        const auto url = Url::parse(fill_endpoint(endpoint, m_current, target, m_platform));
        if (!url)
            return fail(url.error().as(ErrorCode::UrlInvalid));

        auto client = HttpClient::create(m_http);
        if (!client)
            return fail(client.error().as(ErrorCode::Transport));

        std::string body;
        bool success_status = false;
        bool too_large = false;
        const auto head = client->get(
            std::string(url->href()), request_headers,
            [&](const HttpResponseHead& h) {
                success_status = h.status >= 200 && h.status <= 299;
                return success_status && h.status != 204 ? BodyAction::Read : BodyAction::Skip;
            },
            [&](std::span<const std::uint8_t> chunk) {
                // body never grows past the limit, so the subtraction cannot wrap. With 4194304
                // allowed and 4194000 stored, 304 bytes still fit; a chunk of 305 is dropped whole
                // and stops the transfer.
                too_large = chunk.size() > kManifest.max_bytes - body.size();
                if (!too_large)
                    body.append(chunk.begin(), chunk.end());
                return !too_large;
            });
        // Tested before `head`, since a transfer stopped by the callback may also come back as a
        // failed request.
        if (too_large) {
            return fail(
                ErrorCode::Transport,
                lv::format("the update manifest is larger than {} bytes", kManifest.max_bytes));
        }
        if (!head) {
            // A 2xx whose body broke off ends the check; a failed request moves on.
            if (success_status) {
                return fail(head.error().as(ErrorCode::Transport));
            }
            last_error = head.error().as(ErrorCode::Transport);
            continue;
        }
        // 204 is a full answer, "no update": it ends the check even if an earlier endpoint failed.
        if (head->status == 204)
            return std::optional<PendingUpdate>();
        if (!success_status)
            continue;

        // The bounds are checked before parsing, because Json::parse() is given no limits of its
        // own.
        if (auto error = json_bounds_error(body, kManifest)) {
            return fail(ErrorCode::Transport,
                        lv::format("error decoding response body: {}", *error));
        }
        Json value;
        try {
            value = Json::parse(body);
        } catch (const Json::exception& e) {
            return fail(ErrorCode::Transport,
                        lv::format("error decoding response body: {}", e.what()));
        }
        // Broken JSON ends the check above, but well-formed JSON that is no valid manifest moves
        // on to the next endpoint.
        auto manifest = read_manifest(value);
        if (!manifest) {
            last_error = manifest.error().as(ErrorCode::ManifestInvalid);
            continue;
        }
        // Forgets failures of earlier endpoints, which would otherwise be returned after the loop
        // despite this release.
        last_error.reset();
        release.emplace(std::move(*manifest), std::move(value));
        break;
    }
    if (last_error)
        return fail(*last_error);
    if (!release)
        return fail(errors::no_release());

    auto& [manifest, raw] = *release;
    // The choice comes first: a manifest without a usable entry fails even
    // when it offers no update.
    auto download = choose_download(manifest, m_target, m_platform);
    if (!download)
        return fail(download.error());
    if (!is_update(manifest.version, m_current, m_rule))
        return std::optional<PendingUpdate>();

    PendingUpdate update;
    update.current_version = m_current.to_string();
    update.version = manifest.version.to_string();
    update.date = manifest.pub_date;
    update.notes = manifest.notes;
    update.download_url = std::string(download->url.href());
    update.signature = download->signature;
    update.raw_json = std::move(raw);
    update.headers = m_headers;
    update.http = m_http;
    update.pubkey = m_settings.pubkey;
    update.install_path = m_install_path;
    return std::optional<PendingUpdate>(std::move(update));
}

}  // namespace lv::update
