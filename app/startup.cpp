/*
 * Assembles the application and runs it until the process ends. Hooks and extensions are
 * registered on the builder first. The asset table is then made on the calling thread and moved to
 * a short-lived thread that builds the context, and the builder turns that context into the shell,
 * whose exit code becomes the process status. A failed context or shell build ends the process as
 * well, so no error returns to the caller.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/app_menu.h"
#include "app/main_window.h"
#include "app/offline_page.h"
#include "app/recovery.h"
#include "app/setup.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "bridge/process_extension.h"
#include "launch/deep_link.h"
#include "launch/single_instance.h"
#include "platform/tray.h"
#include "runtime/shell_builder.h"
#include "update/updater.h"

namespace lv::app {
namespace {

// 8 * 1024 * 1024 = 8388608 bytes. The fatal message below spells out the same size, so change the
// two together.
constexpr size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kContextFailedStatus = 101;

// Carries the input to the thread and the result back. It lives on the creator's stack and needs
// no lock, because the creator joins the thread before it reads `result`.
struct ContextJob {
    std::function<Result<config::Context>(config::AssetTable)> build;
    config::AssetTable assets;
    std::optional<Result<config::Context>> result;
};

void* context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // Linux allows 16 bytes for a thread name including the closing null; this one takes 15, and a
    // longer name would be refused.
    pthread_setname_np(pthread_self(), "context-create");
    // An exception that left a thread's entry function would terminate the process, so it is
    // turned into an empty `result` for the creator to report.
    try {
        job->result = job->build(std::move(job->assets));
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}

}  // namespace

StartupOptions StartupOptions::shipped() {
    return {
        .assets = config::built_in_assets,
        .build_context =
            [](config::AssetTable table) {
                return config::build_context(std::move(table),
                                             config::make_config(config::built_in_web_origin()));
            },
    };
}

config::Context build_context_on_thread(
    std::function<Result<config::Context>(config::AssetTable)> build, config::AssetTable assets) {
    ContextJob job{std::move(build), std::move(assets), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    const int error = pthread_create(&thread, &attr, context_thread, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns the error number instead of setting errno, so the message is made
    // from `error`.
    if (error != 0) {
        fatal(std::string("unable to create thread with 8MiB stack: ") + errno_text(error));
    }
    pthread_join(thread, nullptr);
    // The order matters: after an exception the optional is empty and must not be dereferenced to
    // ask for a value.
    if (!job.result || !job.result->has_value()) {
        std::fputs("the generated Shell `Context` panicked during creation\n", stderr);
        // _Exit runs no destructors or exit handlers and need not flush streams, so all open
        // output streams are flushed by hand.
        std::fflush(nullptr);
        std::_Exit(kContextFailedStatus);
    }
    // The first star opens the optional, the second the Result inside it.
    return std::move(**job.result);
}

void run() {
    run(StartupOptions::shipped());
}

void run(StartupOptions options) {
    log::init_from_environment();
    runtime::ShellBuilder builder;
    builder.extension(launch::single_instance_extension(single_instance_callback));
    builder.extension(bridge::process_extension());
    builder.extension(update::updater_extension(std::move(options.updater)));
    builder.extension(launch::deep_link_extension());
    builder.setup(setup_hook);
    builder.on_window_event(close_rule);
    builder.on_load_failed([](std::string_view label, std::string_view url,
                              std::string_view error) -> std::optional<std::string> {
        // Only the application window gets the page of our own; others keep
        // the engine's.
        if (label != kMainWindow)
            return std::nullopt;
        // The tray is asked when the load fails, not at start-up, so the wording follows its state
        // at that moment.
        return offline_page(url, error,
                            platform::any_tray_icon_shown() ? TrayShown::Yes : TrayShown::No);
    });
    builder.menu(app_menu());
    install_crash_recovery(builder);

    auto assets = options.assets();
    auto context = build_context_on_thread(options.build_context, std::move(assets));

    log::debug("context built");
    auto shell = builder.build(std::move(context));
    if (!shell) {
        fatal("error while running shell application: " + shell.error().message);
    }
    log::debug("shell built");
    const int code = (*shell)->run();
    // The toolkit and the web engine are not torn down: ending the process
    // here avoids destructors racing the engine's own threads.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace lv::app
