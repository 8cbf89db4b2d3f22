#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/extension.h"

namespace lv::bridge {
class Shell;
}

namespace lv::launch {

// Called in the running instance for every later launch, with that launch's
// arguments (program path first) and working directory. Runs on a worker
// thread.
using SingleInstanceCallback =
    std::function<void(bridge::Shell&, std::vector<std::string> args, std::string cwd)>;

// The "single-instance" extension: a later launch hands its arguments to the
// running instance and exits with status 0.
std::unique_ptr<bridge::Extension> single_instance_extension(SingleInstanceCallback callback);

}  // namespace lv::launch
