// Downloads the engine starts for a page: saved under a safe name that never
// replaces a file, written to "<name>.part" until complete, removed when
// they fail, and reported to the download observer.
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <set>

#include "base/log.h"
#include "base/rate_limit.h"
#include "platform/directories.h"
#include "platform/download_files.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/page_windows.h"
#include "platform/gtk/web_services.h"

namespace lv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A click lets the page start one download within this time; any other
// download counts against the limit below.
constexpr auto kGestureLifetime = std::chrono::seconds(5);
constexpr const char* kGestureKey = "lv-user-gesture";

struct Job {
    std::optional<DownloadFile> file;
    std::string name;  // as the user will know it
    std::optional<std::string> failure;
};

struct State {
    std::set<WebKitDownload*> running;
    RateLimit without_gesture{3, std::chrono::minutes(1)};
};

State& state() {
    static auto* s = new State();  // main thread only; lives for the process
    return *s;
}

Job& job_of(WebKitDownload* download) {
    return *static_cast<Job*>(g_object_get_data(G_OBJECT(download), "lv-job"));
}

std::string downloads_directory() {
    if (const auto& dir = gtk::web_services().downloads_directory; !dir.empty())
        return dir;
    const auto dirs = standard_directories();
    return dirs.downloads.value_or(dirs.home);
}

std::string uri_of(WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return uri ? uri : "";
}

// Takes the view's last gesture, if it is recent enough.
bool take_gesture(WebKitWebView* webview) {
    if (!webview)
        return false;
    auto* at = static_cast<Clock::time_point*>(g_object_get_data(G_OBJECT(webview), kGestureKey));
    const bool recent = at && Clock::now() - *at < kGestureLifetime;
    g_object_set_data(G_OBJECT(webview), kGestureKey, nullptr);
    return recent;
}

void report_progress() {
    const auto& observer = gtk::web_services().downloads;
    if (!observer)
        return;
    const auto& running = state().running;
    if (running.empty()) {
        observer->on_progress(std::nullopt);
        return;
    }
    double sum = 0;
    for (auto* download : running)
        sum += webkit_download_get_estimated_progress(download);
    observer->on_progress(sum / static_cast<double>(running.size()));
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    auto& job = job_of(download);
    job.name = safe_download_name(suggested ? suggested : "");
    auto file = reserve_download(downloads_directory(), job.name);
    if (!file) {
        job.failure = file.error().message;
        webkit_download_cancel(download);
        return TRUE;
    }
    job.file = std::move(*file);
    job.name = job.file->name;
    // The partial file is ours (made just now, empty); the engine writes it.
    webkit_download_set_allow_overwrite(download, TRUE);
    const gtk::GCharPtr uri(g_filename_to_uri(job.file->partial_path().c_str(), nullptr, nullptr));
    webkit_download_set_destination(download, uri.get());
    log::debug("downloading " + uri_of(download) + " to " + job.file->partial_path());
    return TRUE;
}

void on_progress(WebKitDownload*, GParamSpec*, gpointer) {
    report_progress();
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    auto& job = job_of(download);
    if (!job.failure)
        job.failure = error ? error->message : "the download failed";
}

// The engine reports a download whose connection ended early as finished;
// the length the server promised tells it apart. (With a content encoding
// the promise counts the encoded bytes, which cannot be compared.)
std::optional<std::string> cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response)
        return std::nullopt;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (headers && soup_message_headers_get_one(headers, "Content-Encoding"))
        return std::nullopt;
    const guint64 promised = webkit_uri_response_get_content_length(response);
    const guint64 received = webkit_download_get_received_data_length(download);
    if (promised == 0 || received >= promised)
        return std::nullopt;
    return "the connection ended after " + std::to_string(received) + " of " +
           std::to_string(promised) + " bytes";
}

void on_finished(WebKitDownload* download, gpointer) {
    auto& job = job_of(download);
    if (!job.failure)
        job.failure = cut_short(download);
    state().running.erase(download);
    const auto& observer = gtk::web_services().downloads;
    if (!job.failure && job.file) {
        if (auto done = complete_download(*job.file); !done) {
            job.failure = done.error().message;
        } else {
            log::info("downloaded " + uri_of(download) + " to " + job.file->final_path());
            if (observer)
                observer->on_finished(job.file->final_path());
        }
    }
    if (job.failure) {
        if (job.file)
            discard_download(*job.file);
        log::warn("download of " + uri_of(download) + " failed: " + *job.failure);
        if (observer)
            observer->on_failed(job.name.empty() ? "download" : job.name, *job.failure);
    }
    report_progress();
    g_object_unref(download);
}

}  // namespace

void gtk::note_user_gesture(WebKitWebView* webview) {
    g_object_set_data_full(G_OBJECT(webview), kGestureKey, new Clock::time_point(Clock::now()),
                           [](gpointer p) { delete static_cast<Clock::time_point*>(p); });
}

void gtk::handle_download(WebKitDownload* download) {
    auto& s = state();
    gtk::close_if_left_empty(webkit_download_get_web_view(download));
    if (!take_gesture(webkit_download_get_web_view(download)) && !s.without_gesture.allow()) {
        log::warn("refused a download of " + uri_of(download) +
                  " that the page started without the user: more than 3 within a minute");
        webkit_download_cancel(download);
        return;
    }
    g_object_ref(download);  // until it finishes
    g_object_set_data_full(G_OBJECT(download), "lv-job", new Job(),
                           [](gpointer p) { delete static_cast<Job*>(p); });
    s.running.insert(download);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(on_progress), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
    report_progress();
}

}  // namespace lv::platform
