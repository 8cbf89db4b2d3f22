#pragma once

#include <string>
#include <string_view>

namespace lv::app {

// The page shown in place of the web application when the main frame cannot
// load it (offline, DNS, TLS): says so plainly and offers a Retry button that
// loads `url` again. It is shown with `url` as its base, so it stays a page of
// that (remote) origin for the bridge's checks.
std::string offline_page(std::string_view url, std::string_view error);

}  // namespace lv::app
