// The windows that pages open. The engine asks for a view at window.open()
// and for links with target=_blank; what the page does with it next decides
// where it belongs, so the shell makes a hidden window related to the
// opener's (window.opener and the session are kept) and decides at its first
// real navigation (platform/window_openings.h):
//  - the application's own pages, and script popups (sign-in with an
//    identity provider), stay: the window is placed, styled and shown when
//    its page commits;
//  - any other page goes to the desktop's default handler, and the window
//    is destroyed before it was ever shown;
//  - a navigation that becomes a download leaves the window empty: it closes;
//  - a blank window that is written into (a print preview) shows once it
//    has a title, prints, or after a short while.
#include "platform/gtk/page_windows.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/log.h"
#include "base/text_format.h"
#include "platform/desktop.h"
#include "platform/event_loop.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/leave.h"
#include "platform/gtk/web_services.h"
#include "platform/gtk/window_native.h"
#include "platform/menu.h"
#include "platform/window_openings.h"

namespace lv::platform::gtk {
namespace {

constexpr const char* kPageWindowKey = "lv-page-window";
// A blank window that nothing has decided by then is the application's own
// empty page, written into or waiting for its address: it shows.
constexpr auto kBlankGrace = std::chrono::milliseconds(800);
// Popups get the size their page asked for, within reason.
constexpr int kPopupMinWidth = 200;
constexpr int kPopupMinHeight = 150;
constexpr int kPopupWidth = 500;
constexpr int kPopupHeight = 600;
// A document window opens this far right and down of its opener.
constexpr int kCascade = 40;

WindowOpenings& openings() {
    static auto* rules = new WindowOpenings(web_services().trusted_origin);
    return *rules;  // main thread only; lives for the process
}

// The windows pages opened, to count those still open.
std::vector<std::weak_ptr<Window>>& page_windows() {
    static auto* windows = new std::vector<std::weak_ptr<Window>>();
    return *windows;  // main thread only; lives for the process
}

size_t open_page_windows() {
    auto& windows = page_windows();
    std::erase_if(windows, [](const auto& w) {
        auto window = w.lock();
        return !window || !window->alive();
    });
    return windows.size();
}

struct PageWindow {
    enum class Stage { Blank, Going, Shown, Closing };
    std::weak_ptr<Window> window;
    std::weak_ptr<Window> opener;
    Stage stage = Stage::Blank;
    // A document other than the blank one has committed in it.
    bool committed = false;
    // The page asked for a place or size of its own (popup features).
    bool popup = false;
};

PageWindow* page_window_of(WebKitWebView* webview) {
    return static_cast<PageWindow*>(g_object_get_data(G_OBJECT(webview), kPageWindowKey));
}

std::string label_of(WebKitWebView* webview) {
    auto window = window_of(webview);
    return window ? window->label() : std::string("?");
}

std::string uri_of(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

void log_dropped(WebKitWebView* webview, const std::string& url, const std::string& why) {
    log::warn("window `" + label_of(webview) + "`: dropped a new-window request for `" + url +
              "`: " + why);
}

// A page of the web, or a mail, in the default handler; anything else is
// dropped.
void open_outside(WebKitWebView* webview, const std::string& requested) {
    auto url = WindowOpenings::outside_url(requested);
    if (!url) {
        log_dropped(webview, requested, url.error().message);
        return;
    }
    (void)open_in_default_handler(webview, *url);
}

// The page asked for popup features (width, height, left, top): see
// note_popup_features().
bool asks_for_popup(WebKitWebView* webview) {
    auto* page = page_window_of(webview);
    return page && page->popup;
}

// The engine gives the view of a window.open() the place and size its
// features asked for right after `create` returns, before anything else
// reaches the view; later it sets them again from the window's own. So the
// features are read first thing after the handler, ahead of every other
// source of the loop.
void note_popup_features(const std::shared_ptr<Window>& window) {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto w = WindowBox::lock(data);
            WebKitWebView* webview = w && w->alive() ? w->native().webview : nullptr;
            auto* page = webview ? page_window_of(webview) : nullptr;
            if (!page)
                return G_SOURCE_REMOVE;
            GdkRectangle asked{};
            webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(webview),
                                                  &asked);
            page->popup = asked.x != 0 || asked.y != 0 || asked.width > 0 || asked.height > 0;
            if (page->popup) {
                log::debug(format("window `{}`: its page asked for a popup of {}x{}", w->label(),
                                  asked.width, asked.height));
            }
            return G_SOURCE_REMOVE;
        },
        WindowBox::make(window), [](gpointer data) { WindowBox::destroy(data); });
}

// A popup: the size its page asked for, over its opener, without the menu
// bar. A document window: the opener's size, a little apart from it.
void place(Window& window, WebKitWebView* webview, const std::shared_ptr<Window>& opener) {
    GtkWindow* gtk_window = window.native().window;
    GtkWindow* opener_window = opener && opener->alive() ? opener->native().window : nullptr;
    if (asks_for_popup(webview)) {
        GdkRectangle asked{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(webview),
                                              &asked);
        int width = asked.width > 0 ? asked.width : kPopupWidth;
        int height = asked.height > 0 ? asked.height : kPopupHeight;
        if (GdkMonitor* monitor =
                monitor_of(GTK_WIDGET(opener_window ? opener_window : gtk_window))) {
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            width = std::min(width, area.width);
            height = std::min(height, area.height);
        }
        (void)window.set_menu_bar(nullptr);
        gtk_window_resize(gtk_window, std::max(width, kPopupMinWidth),
                          std::max(height, kPopupMinHeight));
        if (opener_window) {
            gtk_window_set_transient_for(gtk_window, opener_window);
            gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER_ON_PARENT);
        }
        return;
    }
    if (!opener_window)
        return;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(opener_window, &width, &height);
    gtk_window_get_position(opener_window, &x, &y);
    gtk_window_resize(gtk_window, width, height);
    gtk_window_move(gtk_window, x + kCascade, y + kCascade);
}

void show(WebKitWebView* webview) {
    auto* page = page_window_of(webview);
    if (!page || page->stage == PageWindow::Stage::Shown ||
        page->stage == PageWindow::Stage::Closing) {
        return;
    }
    auto window = page->window.lock();
    if (!window || !window->alive())
        return;
    page->stage = PageWindow::Stage::Shown;
    place(*window, webview, page->opener.lock());
    (void)window->show();
    const char* uri = webkit_web_view_get_uri(webview);
    log::debug("window `" + window->label() + "`: opened by a page" +
               (asks_for_popup(webview) ? " as a popup" : "") + ", shows " +
               (uri && *uri ? uri : "about:blank"));
}

// Destroyed from the loop: the engine may still be in the signal that
// decided it.
void close_page_window(PageWindow& page) {
    page.stage = PageWindow::Stage::Closing;
    EventLoop::post([weak = page.window] {
        if (auto window = weak.lock(); window && window->alive())
            (void)window->destroy();
    });
}

gboolean on_page_policy(WebKitWebView* webview, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
    auto* page = page_window_of(webview);
    if (!page || page->stage != PageWindow::Stage::Blank ||
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string url = uri_of(action);
    if (WindowOpenings::is_blank(url))
        return FALSE;
    if (openings().fate(url, asks_for_popup(webview)) != NewWindowFate::Outside) {
        page->stage = PageWindow::Stage::Going;
        return FALSE;
    }
    open_outside(webview, url);
    webkit_policy_decision_ignore(decision);
    close_page_window(*page);
    return TRUE;
}

void on_page_load(WebKitWebView* webview, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const char* uri = webkit_web_view_get_uri(webview);
    auto* page = page_window_of(webview);
    if (!page || !uri || WindowOpenings::is_blank(uri))
        return;
    page->committed = true;
    show(webview);
}

// The window shows its document's title (the main window keeps its own).
void on_page_title(WebKitWebView* webview, GParamSpec*, gpointer) {
    auto window = window_of(webview);
    if (!window)
        return;
    const char* title = webkit_web_view_get_title(webview);
    const bool has_title = title && *title;
    (void)window->set_title(has_title ? title : application_name());
    if (has_title)
        show(webview);
}

void on_ready_to_show(WebKitWebView* webview, gpointer) {
    auto window = window_of(webview);
    if (!window)
        return;
    EventLoop::post_after(kBlankGrace, [weak = std::weak_ptr<Window>(window)] {
        auto w = weak.lock();
        if (w && w->alive() && w->native().webview)
            show(w->native().webview);
    });
}

// window.close() of the page (allowed for windows that scripts opened), or
// its beforeunload letting go after the user closed the window.
void on_close(WebKitWebView* webview, gpointer) {
    if (answer_leave_question(webview))
        return;
    if (auto* page = page_window_of(webview); page && page->stage != PageWindow::Stage::Closing) {
        log::debug("window `" + label_of(webview) + "`: closed by its page");
        close_page_window(*page);
    }
}

// A hidden window for a page that `opener_view`'s page opened, made by the
// opener's owner, or null (logged) when there may be no more.
WebKitWebView* make_page_window(WebKitWebView* opener_view, const std::string& url) {
    auto opener = window_of(opener_view);
    if (!opener)
        return nullptr;
    if (auto room = WindowOpenings::admit_window(open_page_windows()); !room) {
        log_dropped(opener_view, url, room.error().message);
        return nullptr;
    }
    auto* observer = opener->native().observer;
    auto window = observer ? observer->on_page_window(*opener) : nullptr;
    WebKitWebView* webview = window && window->alive() ? window->native().webview : nullptr;
    if (!webview) {
        log_dropped(opener_view, url, "no window could be made for it");
        return nullptr;
    }
    g_object_set_data_full(G_OBJECT(webview), kPageWindowKey,
                           new PageWindow{.window = window, .opener = opener},
                           [](gpointer p) { delete static_cast<PageWindow*>(p); });
    page_windows().push_back(window);
    // The click that opened it also lets its page start a download.
    note_user_gesture(webview);
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_page_policy), nullptr);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_page_load), nullptr);
    g_signal_connect(webview, "notify::title", G_CALLBACK(on_page_title), nullptr);
    g_signal_connect(webview, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
    note_popup_features(window);
    log::debug("window `" + window->label() + "`: made for a page of `" + opener->label() +
               "` that asked for `" + (url.empty() ? "about:blank" : url) + "`");
    return webview;
}

// Whether a request may open anything at all: the user's gesture and the
// process's rate.
bool admitted(WebKitWebView* webview, WebKitNavigationAction* action, const std::string& url) {
    const auto gesture =
        webkit_navigation_action_is_user_gesture(action) ? UserGesture::Yes : UserGesture::No;
    if (auto ok = openings().admit(gesture); !ok) {
        log_dropped(webview, url, ok.error().message);
        return false;
    }
    return true;
}

// window.open(), a link with target=_blank, a form aimed at a new window.
// Null refuses it: the page gets null.
GtkWidget* on_create(WebKitWebView* webview, WebKitNavigationAction* action, gpointer) {
    const std::string url = uri_of(action);
    if (!admitted(webview, action, url))
        return nullptr;
    // A link asks for no popup features, so where it goes decides now; so
    // does anything that is no page of the web.
    if (!WindowOpenings::is_blank(url) && openings().fate(url, false) == NewWindowFate::Outside) {
        const bool link = webkit_navigation_action_get_navigation_type(action) ==
                          WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        const auto parsed = url.substr(0, url.find(':'));
        if (link || (parsed != "http" && parsed != "https")) {
            open_outside(webview, url);
            return nullptr;
        }
    }
    WebKitWebView* made = make_page_window(webview, url);
    return made ? GTK_WIDGET(made) : nullptr;
}

// A middle click on a link asks for a new window, as in a browser; any other
// navigation of the view stays in it (sign-in flows rely on that).
gboolean on_decide_policy(WebKitWebView* webview, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const bool middle_click =
        webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE;
    if (!middle_click)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    const std::string url = uri_of(action);
    if (!admitted(webview, action, url))
        return TRUE;
    if (openings().fate(url, false) == NewWindowFate::Outside) {
        open_outside(webview, url);
        return TRUE;
    }
    if (WebKitWebView* made = make_page_window(webview, url)) {
        page_window_of(made)->stage = PageWindow::Stage::Going;
        webkit_web_view_load_uri(made, url.c_str());
    }
    return TRUE;
}

}  // namespace

bool open_in_default_handler(WebKitWebView* webview, const std::string& url) {
    const std::string label = webview ? label_of(webview) : std::string("?");
    GtkWidget* toplevel = webview ? gtk_widget_get_toplevel(GTK_WIDGET(webview)) : nullptr;
    GError* raw_error = nullptr;
    // GTK goes through the desktop portal where it should (a sandbox, or
    // GTK_USE_PORTAL), else through the user's default handler for the scheme.
    const bool ok =
        gtk_show_uri_on_window(toplevel && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                               url.c_str(), gtk_get_current_event_time(), &raw_error);
    GErrorPtr error(raw_error);
    if (!ok) {
        log::warn("window `" + label + "`: could not open `" + url +
                  "` in the default handler: " + (error ? error->message : "unknown error"));
        return false;
    }
    log::debug("window `" + label + "`: opened `" + url + "` in the default handler");
    return true;
}

void handle_new_windows(WebKitWebView* webview) {
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(webview, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(webview, "close", G_CALLBACK(on_close), nullptr);
    handle_leave_dialogs(webview);
}

void show_page_window_now(WebKitWebView* webview) {
    show(webview);
}

void close_if_left_empty(WebKitWebView* webview) {
    auto* page = webview ? page_window_of(webview) : nullptr;
    if (!page || page->stage == PageWindow::Stage::Closing)
        return;
    // Shown or not: a window whose page never committed a document of its
    // own has nothing to show.
    if (page->committed)
        return;
    log::debug("window `" + label_of(webview) + "`: its page became a download; it closes");
    close_page_window(*page);
}

bool close_page_window_asking(WebKitWebView* webview) {
    auto* page = webview ? page_window_of(webview) : nullptr;
    if (!page)
        return false;
    webkit_web_view_try_close(webview);
    return true;
}

}  // namespace lv::platform::gtk

namespace lv::platform {

bool open_in_default_handler(const std::string& url) {
    return gtk::open_in_default_handler(nullptr, url);
}

}  // namespace lv::platform
