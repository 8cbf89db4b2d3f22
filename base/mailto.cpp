/*
 * Rebuilds a mailto URL from its address part and the query fields on a short list of names. The
 * fragment is cut first, then the query is split at "&"; names are decoded only for the
 * comparison, so kept fields are copied byte for byte.
 */
#include "base/mailto.h"

#include <algorithm>
#include <array>

#include "base/percent_encoding.h"

namespace lv {
namespace {

bool is_message_field(std::string_view name) {
    std::string decoded = percent_decode(name);
    std::transform(decoded.begin(), decoded.end(), decoded.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    static constexpr std::array<std::string_view, 5> kKept = {"to", "cc", "bcc", "subject", "body"};
    return std::find(kKept.begin(), kKept.end(), decoded) != kKept.end();
}

}  // namespace

std::string mailto_without_extra_fields(std::string_view url) {
    url = url.substr(0, url.find('#'));
    const size_t question = url.find('?');
    std::string out(url.substr(0, question));
    if (question == std::string_view::npos)
        return out;
    std::string_view fields = url.substr(question + 1);
    char separator = '?';
    while (!fields.empty()) {
        const size_t end = std::min(fields.find('&'), fields.size());
        const std::string_view field = fields.substr(0, end);
        // Without a further "&", end is already the size, and the clamp keeps remove_prefix within
        // the view.
        fields.remove_prefix(std::min(end + 1, fields.size()));
        if (field.empty() || !is_message_field(field.substr(0, field.find('='))))
            continue;
        out += separator;
        out += field;
        // Changes only once a field is kept: "mailto:b?attach=x&cc=a" becomes "mailto:b?cc=a".
        separator = '&';
    }
    return out;
}

}  // namespace lv
