/*
 * Makes the first launch the running instance and turns later ones into messages to it.
 * initialize() derives a socket path from the application's identifier and tries to claim it; the
 * process then ends, goes on without a listener, or hands its listener to a worker. Each message
 * the worker receives ends in the callback, on that same worker. on_exit() stops the listener,
 * which the extension and the worker share.
 */
#include "launch/single_instance.h"

#include <cstdio>
#include <cstdlib>

#include "base/fatal.h"
#include "base/log.h"
#include "base/process_info.h"
#include "bridge/runtime.h"
#include "launch/handoff.h"
#include "launch/instance.h"
#include "platform/activation.h"
#include "platform/event_loop.h"

namespace lv::launch {
namespace {

class SingleInstance final : public bridge::Extension {
  public:
    explicit SingleInstance(SingleInstanceCallback callback) : m_callback(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }

    Result<void> initialize(bridge::Runtime& shell, const Json& /*settings*/) override {
        const auto place = socket_path(shell.context().config.identity.identifier);
        if (!place) {
            // Without a socket path there is nothing to claim, and the empty success lets startup
            // go on without hand-offs.
            log::warn("single_instance failed to listen to other processes - launching normally: " +
                      place.error().message);
            return {};
        }
        const std::string& path = *place;
        // The claim takes the encoded message up front, because finding a running instance and
        // sending to it are one step with one outcome.
        auto claim = claim_instance(path, encode_hand_off(current_directory(), current_arguments(),
                                                          launch_activation_token()));
        switch (claim.outcome) {
            case Claim::Outcome::HandedOff:
                // _Exit runs no destructors or atexit handlers and may drop buffered stdio output,
                // so all streams are flushed first.
                std::fflush(nullptr);
                std::_Exit(0);
            case Claim::Outcome::Rejected:
                fatal("cannot hand this launch to the running instance: " + claim.reason);
            case Claim::Outcome::Failed:
                log::warn(claim.at_listen
                              ? "single_instance failed to listen to other processes - launching "
                                "normally: " +
                                    claim.reason
                              : "single_instance failed to notify - launching normally: " +
                                    claim.reason);
                return {};
            case Claim::Outcome::Listening:
                break;
        }
        m_listener = std::move(claim.listener);
        log::debug("single_instance listening on " + path);
        // The copied shared pointer and callback stay usable even if this object goes first; the
        // runtime is captured by reference and must outlive the task.
        shell.workers().submit([listener = m_listener, &shell, callback = m_callback] {
            listener->serve([&](HandOffMessage message) {
                // Queued ahead of the window requests the callback makes, so
                // that the window it brings forward presents itself with the
                // launcher's token.
                if (!message.activation_token.empty()) {
                    (void)platform::EventLoop::post(
                        [token = std::move(message.activation_token)]() mutable {
                            platform::set_activation_token(std::move(token));
                        });
                }
                callback(shell, std::move(message.args), std::move(message.cwd));
            });
        });
        return {};
    }

    void on_exit(bridge::Runtime& /*shell*/) override {
        // Null when the launch went on without listening.
        if (m_listener)
            m_listener->stop();
    }

  private:
    SingleInstanceCallback m_callback;
    std::shared_ptr<InstanceListener> m_listener;
};

}  // namespace

std::unique_ptr<bridge::Extension> single_instance_extension(SingleInstanceCallback callback) {
    return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace lv::launch
