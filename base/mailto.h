#pragma once

#include <string>
#include <string_view>

namespace lv {

// A mailto: URL with only the header fields that address and write a
// message: to, cc, bcc, subject and body (names compared without case, after
// percent-decoding, as a mail program reads them). Anything else (attach=,
// in-reply-to=, a fragment) is left out, so that a page cannot have the
// user's mail program attach a file. The kept fields keep their order and
// text.
std::string mailto_without_extra_fields(std::string_view url);

}  // namespace lv
