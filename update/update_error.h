#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lv::update {

// The updater's failures with a fixed text, or a fixed text around a
// detail. Every one reaches the page as its message alone; the code (one of
// ErrorCode's updater codes) is for callers and tests.
namespace errors {

Error no_endpoints();
Error no_release();
Error install_path_unknown();
Error platform_missing(std::string_view key);
Error fallback_platforms_missing(const std::vector<std::string>& keys);
Error download_failed(std::string_view detail);
Error signature_text(std::string_view undecodable);
Error header_name_invalid();
Error header_value_invalid();
Error date_format();
Error insecure_endpoint();
// "The resource id {} is invalid."
Error invalid_resource_id(std::uint32_t rid);

}  // namespace errors

}  // namespace lv::update
