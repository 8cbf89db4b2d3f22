#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/extension.h"

namespace lv::bridge {
class Runtime;
}

namespace lv::launch {

// Called in the running instance for every later launch, with that launch's
// arguments (program path first) and working directory. Runs on a worker
// thread.
using SingleInstanceCallback =
    std::function<void(bridge::Runtime&, std::vector<std::string> args, std::string cwd)>;

// The "single-instance" extension: a later launch hands its arguments to the
// running instance and exits with status 0.
//
// Initialisation hands off when an instance of this user listens on the
// socket (the process then ends with 0); otherwise it becomes the instance
// (claim_instance: the lock beside the socket first, so that of launches
// starting at once exactly one listens), replaces the file with its own
// socket (mode 0600) and serves hand-offs on a worker thread
// (InstanceListener). A hand-off the running instance does not take (over
// 1 MiB, too slow) ends the launch with a line on standard error and status
// 1. On exit the socket file is removed, unless it is no longer the one this
// instance bound. Other failures are diagnostic lines only.
std::unique_ptr<bridge::Extension> single_instance_extension(SingleInstanceCallback callback);

}  // namespace lv::launch
