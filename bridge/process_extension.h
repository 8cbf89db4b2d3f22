#pragma once

#include <memory>

#include "bridge/extension.h"

namespace lv::bridge {

// The "process" extension: lets a page end the application or restart it.
std::unique_ptr<Extension> process_extension();

}  // namespace lv::bridge
