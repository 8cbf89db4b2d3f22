#pragma once

#include <memory>

#include "bridge/extension.h"

namespace lv::update {

// The "updater" extension: check, download, verify and install updates when a
// page asks.
std::unique_ptr<bridge::Extension> updater_extension();

}  // namespace lv::update
