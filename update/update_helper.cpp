// The privileged install helper. The updater runs it through pkexec when the
// directory holding the bundle is not the user's to write:
//
//   update-helper install BUNDLE IDENTIFIER   (the archive on standard input)
//
// Fixed arguments, no shell. It refuses what the updater refuses (a
// directory that is not the application's own, a package manager's copy),
// then makes the same swap as an installation without privileges: the new
// bundle written and flushed beside the old one, the two exchanged in one
// step, the old one removed. The new bundle gets the owner of the directory
// it replaces. Exit status 0 on success, 1 with a line on standard error on
// failure, 2 for a wrong command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "update/bundle.h"
#include "update/install.h"

namespace {

int refuse(const std::string& message) {
    std::fprintf(stderr, "update-helper: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace lv::update;
    if (argc != 4 || std::string_view(argv[1]) != "install") {
        std::fprintf(stderr, "usage: %s install BUNDLE IDENTIFIER < ARCHIVE\n", argv[0]);
        return 2;
    }
    const fs::path bundle = argv[2];
    const std::string identifier = argv[3];
    if (!bundle.is_absolute())
        return refuse("the bundle must be given by an absolute path");
    std::error_code ec;
    const fs::path target = fs::canonical(bundle, ec);
    if (ec)
        return refuse(bundle.string() + ": " + ec.message());
    if (auto replaceable = check_replaceable_bundle(target, {}, identifier); !replaceable)
        return refuse(replaceable.error().message);

    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return refuse(target.string() + ": cannot read its owner");
    SwapOptions options;
    if (::geteuid() == 0) {
        options.owner = {st.st_uid, st.st_gid};
    } else if (st.st_uid != ::geteuid()) {
        return refuse(target.string() + " belongs to another user");
    }
    struct stat input {};
    if (::fstat(0, &input) != 0 || !S_ISREG(input.st_mode))
        return refuse("the archive must come as a file on standard input");

    if (auto replaced = replace_bundle(0, target, BundleMarker{identifier, {}}, options); !replaced)
        return refuse(replaced.error().message);
    return 0;
}
