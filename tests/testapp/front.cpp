// The test application's front end: like the shipped program's, with the
// identifier taken from LV_TEST_IDENTIFIER as the test configuration does.
//
// With LV_TEST_INSTANCE_PROBE set it runs the single-instance code alone and
// loads no shell: races of many launches are then cheap to repeat. It waits
// for a shared lock on the file LV_TEST_INSTANCE_PROBE names (the test holds
// it exclusively and lets every probe go at once; "ready" on standard output
// says a probe waits), then hands off or becomes the instance. The instance
// prints "listening" and one line "handoff ARG ARG..." per hand-off, and
// ends with status 0 on SIGTERM. A hand-off ends with 0, a rejected one with
// 1, a failure with 3.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/log.h"
#include "config/identifier.h"
#include "launch/front.h"
#include "launch/handoff.h"
#include "launch/instance.h"

namespace {

[[noreturn]] void probe(const std::string& identifier, const char* barrier, int argc, char** argv) {
    using lv::launch::Claim;
    lv::log::init_from_environment();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    const int gate = ::open(barrier, O_RDONLY | O_CLOEXEC);
    std::printf("ready\n");
    std::fflush(stdout);
    if (gate >= 0)
        ::flock(gate, LOCK_SH);

    const auto path = lv::launch::socket_path(identifier);
    if (!path) {
        std::fprintf(stderr, "failed: %s\n", path.error().message.c_str());
        std::exit(3);
    }
    const auto claim = lv::launch::claim_instance(
        *path, lv::launch::encode_hand_off(lv::launch::current_directory(),
                                           std::vector<std::string>(argv, argv + argc)));
    switch (claim.outcome) {
        case Claim::Outcome::HandedOff:
            std::exit(0);
        case Claim::Outcome::Rejected:
            std::fprintf(stderr, "rejected: %s\n", claim.reason.c_str());
            std::exit(1);
        case Claim::Outcome::Failed:
            std::fprintf(stderr, "failed: %s\n", claim.reason.c_str());
            std::exit(3);
        case Claim::Outcome::Listening:
            break;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    auto listener = claim.listener;
    std::thread stopper([listener, term] {
        int signal = 0;
        sigwait(&term, &signal);
        listener->stop();
    });
    listener->serve([](lv::launch::HandOffMessage message) {
        std::string line = "handoff";
        for (size_t i = 1; i < message.args.size(); ++i)
            line += " " + message.args[i];
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    stopper.join();
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const char* identifier = std::getenv("LV_TEST_IDENTIFIER");
    const std::string id(identifier && *identifier ? std::string_view(identifier)
                                                   : lv::config::kIdentifier);
    if (const char* barrier = std::getenv("LV_TEST_INSTANCE_PROBE"); barrier && *barrier)
        probe(id, barrier, argc, argv);
    lv::launch::hand_off_early(id, argc, argv);
    lv::launch::run_shell_module("lumevarde-testapp-shell.so", "lumevarde_testapp_main");
}
