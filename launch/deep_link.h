#pragma once

#include <memory>

#include "bridge/extension.h"

namespace lv::launch {

// The "deep-link" extension: takes the URLs the system asks the application
// to open, raises "deep-link://new-url" and keeps them as the current links.
std::unique_ptr<bridge::Extension> deep_link_extension();

}  // namespace lv::launch
