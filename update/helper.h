#pragma once

// The privileged install helper: what pkexec runs as root when the program's
// directory is not the user's to write. It trusts nothing its caller says:
// the application it installs, the key that must have signed the archive and
// the version installed are its own, compiled in; the caller names only the
// bundle, and hands over the signature and the archive, which are checked
// before a byte of them is written.

#include <cstdint>
#include <span>
#include <string>

#include "update/install.h"

namespace lv::update {

struct HelperTrust {
    // The application identifier the bundle's marker must name.
    std::string identifier;
    // The updater's `pubkey` setting: base64 of the minisign public key text.
    std::string pubkey;
    // The version of this build; the installed version is never lower.
    std::string version;
    // The largest archive taken.
    std::uint64_t max_archive = std::uint64_t{2} << 30;
    // Test builds of the helper stop themselves in the middle of a step.
    StepHook on_step;
};

// Runs `update-helper install BUNDLE` with helper_input_header() and the
// archive on `input`:
//  1. refuses a bundle path that is not absolute and normal, a process that
//     is not root, and what check_replaceable_bundle() refuses;
//  2. refuses the bundle unless every directory from "/" to it, reached
//     without following a symbolic link, is owned by root and writable by
//     root alone, and the bundle's marker names the application;
//  3. under the bundle's lock, copies the archive into a file of its own
//     beside the bundle (no name, mode 0600) and checks the signature
//     against `trust.pubkey` (the updater's error texts);
//  4. refuses an archive whose own marker does not name a version newer than
//     the installed one (the marker's, and never below `trust.version`);
//  5. replace_bundle_locked(): root owns the new bundle, no group or world
//     write bits, the marker records the new version.
// Answers the exit status: 0 installed, 1 refused or failed (one line on
// standard error, "update-helper: " and the reason), 2 a wrong command line.
int run_update_helper(std::span<const std::string> args, int input, const HelperTrust& trust);

}  // namespace lv::update
