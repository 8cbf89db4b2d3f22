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
//
// Initialisation hands off when an instance of this user listens on the
// socket (the process then ends); otherwise, when nobody answers there, it
// replaces the file with its own socket (mode 0600) and serves hand-offs on a
// worker thread, one after the other. It takes them only from peers of the
// same user, and drops a peer that has not finished within 2 seconds or
// sends more than 1 MiB. On exit the socket file is removed, unless it is no
// longer the one this instance bound. Failures are diagnostic lines only.
std::unique_ptr<bridge::Extension> single_instance_extension(SingleInstanceCallback callback);

}  // namespace lv::launch
