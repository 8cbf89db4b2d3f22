// The application menu of the real program: its shortcuts and what the menu
// bar shows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/image.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

// The application started and its window active, so that keys reach it.
struct ActiveApp {
    AppProcess app;
    x11::WindowId window = 0;

    // Returns only when the window exists, is viewable and is active, in that order, as each wait
    // builds on the one before. Failures are thrown because the fatal gtest assertions return from
    // the function and cannot be used in a constructor; gtest reports the exception as a test
    // failure.
    explicit ActiveApp(AppOptions options) : app(start_app(std::move(options))) {
        auto w = x11::wait_for_window(app->pid(), "Lumevarde");
        if (!w)
            throw std::runtime_error("no window: " + app->stderr_text());
        window = *w;
        if (!x11::eventually([&] { return x11::is_viewable(window); })) {
            throw std::runtime_error("the window did not show");
        }
        x11::activate(window);
        // x11::key names no window, so a key sent before this holds could go to another one.
        if (!x11::eventually([&] { return x11::active_window() == window; })) {
            throw std::runtime_error("the window did not become active");
        }
    }
};

TEST(AppMenu, CtrlWHidesTheMainWindowAndTheProcessKeepsRunning) {
    HttpServer origin;
    ActiveApp a({.origin = origin.origin(), .tray_host = true});
    x11::key("ctrl+w");
    EXPECT_TRUE(x11::eventually([&] { return !x11::is_viewable(a.window); }));
    EXPECT_TRUE(a.app->wait_for_stderr("window `main`: hide\n")) << a.app->stderr_text();
    // An empty result means that the process was still running after half a second, which is what
    // is wanted here.
    EXPECT_FALSE(a.app->wait(500ms)) << "the application ended after Ctrl+W";
}

TEST(AppMenu, CtrlQEndsTheApplicationWithStatus0) {
    HttpServer origin;
    ActiveApp a({.origin = origin.origin()});
    x11::key("ctrl+q");
    // Empty if the process has not ended within 30 seconds; only then is there no status to
    // dereference.
    const auto status = a.app->wait(30s);
    ASSERT_TRUE(status) << a.app->stderr_text();
    EXPECT_EQ(*status, 0);
}

// Two fields at known places; the page reports what happens in it by
// requesting paths of the origin.
constexpr const char* kFormPage = R"html(<!doctype html>
<html><head><style>
  body { margin: 0 }
  input { position: absolute; left: 0; width: 600px; height: 60px; font-size: 20px }
  #a { top: 0 } #b { top: 200px }
</style></head><body>
<input id="a" value="copied through the menu"><input id="b">
<script>
  const report = (path) => fetch(path).catch(() => {});
  const a = document.getElementById('a'), b = document.getElementById('b');
  a.addEventListener('focus', () => report('/focused-a'));
  b.addEventListener('focus', () => report('/focused-b'));
  document.addEventListener('selectionchange', () => {
    if (document.activeElement === a) report('/selected?' + (a.selectionEnd - a.selectionStart));
  });
  document.addEventListener('copy', () => report('/copied'));
  b.addEventListener('input', () => report('/pasted?' + encodeURIComponent(b.value)));
  report('/ready');
</script></body></html>)html";

// Every step waits for the page's own report before the next input is sent. Without that, a key
// could arrive before the focus, selection or clipboard change it depends on.
TEST(AppMenu, SelectAllCopyAndPasteWorkOnTheFocusedFieldsOfThePage) {
    // Only "/" gets the form. The report paths get a default response, since all that matters is
    // that the request arrives.
    HttpServer origin([](const HttpServer::Request& request) {
        HttpServer::Response response;
        if (request.target == "/")
            response.body = kFormPage;
        return response;
    });
    ActiveApp a({.origin = origin.origin()});
    // The script sends this last, after its listeners are in place, so no event from the clicks
    // below is missed.
    ASSERT_TRUE(origin.wait_for_request("/ready")) << a.app->stderr_text();
    // The menu bar sits above the page, less than 60 pixels high: these land
    // in the fields.
    const auto g = x11::geometry(a.window);
    // The fields cover page rows 0 to 60 and 200 to 260. With a menu bar 25 pixels high, for
    // example, window rows 60 and 260 are page rows 35 and 235, inside the first and second field.
    // 300 is the middle of their 600 pixel width.
    x11::click(g.x + 300, g.y + 60);
    ASSERT_TRUE(origin.wait_for_request("/focused-a"));
    x11::key("ctrl+a");
    // The first field's text has 23 characters, so a shorter selection reports another path.
    ASSERT_TRUE(origin.wait_for_request("/selected?23"));
    x11::key("ctrl+c");
    ASSERT_TRUE(origin.wait_for_request("/copied"));
    x11::click(g.x + 300, g.y + 260);
    ASSERT_TRUE(origin.wait_for_request("/focused-b"));
    x11::key("ctrl+v");
    // The page encodes the field's whole value, so spaces arrive as %20 and text that is cut short
    // does not match.
    EXPECT_TRUE(origin.wait_for_request("/pasted?copied%20through%20the%20menu"));
}

// --- What the menu bar shows ------------------------------------------------

// A label as a GTK menu bar draws it, as a mask of its dark (text) pixels.
struct Mask {
    int width = 0;
    int height = 0;
    // One entry per pixel, row by row: the pixel at x, y is entry y * width + x.
    std::vector<bool> ink;
};

// Weighs red, green and blue 3, 6 and 1 to get a brightness from 0 to 255. Pure green gives 153
// and is no ink, pure red gives 76 and is. Alpha is not looked at, so transparent black counts as
// ink.
bool is_ink(const uint8_t* rgba) {
    return (rgba[0] * 3 + rgba[1] * 6 + rgba[2]) / 10 < 128;
}

// Draws `text` the way the application's menu bar does (same toolkit, same
// theme, same fonts) and keeps the label's pixels.
std::optional<Mask> render_menu_label(const std::string& text) {
    // Fails when there is no display to open.
    if (!gtk_init_check(nullptr, nullptr))
        return std::nullopt;
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    gtk_container_add(GTK_CONTAINER(window), bar);
    gtk_widget_show_all(window);
    // The widgets are laid out and drawn while events are handled, so the picture and the label's
    // place are read only after the queue is empty.
    while (gtk_events_pending())
        gtk_main_iteration();
    GdkPixbuf* pixbuf = gtk_offscreen_window_get_pixbuf(GTK_OFFSCREEN_WINDOW(window));
    GtkAllocation label;
    gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(item)), &label);
    std::optional<Mask> mask;
    // The pixel arithmetic below steps 4 bytes at a time; a picture of another format gives no
    // mask.
    if (pixbuf && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
        mask = Mask{label.width, label.height, {}};
        // Rows may be padded, so the distance between them is asked for and not computed from the
        // width.
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        for (int y = 0; y < label.height; ++y) {
            for (int x = 0; x < label.width; ++x) {
                mask->ink.push_back(is_ink(pixels + (label.y + y) * stride + (label.x + x) * 4));
            }
        }
    }
    // The picture is a new object owned by the caller. The mask holds its own copy of what it
    // needs and outlives both this and the window.
    if (pixbuf)
        g_object_unref(pixbuf);
    gtk_widget_destroy(window);
    return mask;
}

// Where `mask` matches the picture exactly inside the area, or nothing.
std::optional<std::pair<int, int>> find(const Picture& picture, const Mask& mask, int left, int top,
                                        int width, int height) {
    // The area limits only the top left corner of a match. The label may reach beyond the area,
    // but never beyond the picture, which keeps the index below in range.
    for (int y = top; y < top + height && y + mask.height <= picture.height; ++y) {
        for (int x = left; x < left + width && x + mask.width <= picture.width; ++x) {
            bool match = true;
            for (int my = 0; my < mask.height && match; ++my) {
                for (int mx = 0; mx < mask.width; ++mx) {
                    const uint8_t* p =
                        &picture.rgba[static_cast<size_t>((y + my) * picture.width + x + mx) * 4];
                    // Background pixels must agree as well as text pixels, so a label does not
                    // match inside a solid dark patch. The break leaves the row, and `match` in
                    // the outer condition ends the remaining rows.
                    if (is_ink(p) != mask.ink[static_cast<size_t>(my * mask.width + mx)]) {
                        match = false;
                        break;
                    }
                }
            }
            // The scan goes row by row, so this is the topmost match and, within its row, the
            // leftmost.
            if (match)
                return std::pair{x, y};
        }
    }
    return std::nullopt;
}

TEST(AppMenu, TheMenuBarShowsTheApplicationFileEditViewWindowAndHelpInOrder) {
    const std::vector<std::string> titles = {"Lumevarde", "File", "Edit", "View", "Window", "Help"};
    std::vector<Mask> masks;
    for (const auto& title : titles) {
        auto mask = render_menu_label(title);
        ASSERT_TRUE(mask) << title;
        // A nearly blank mask would match any empty stretch of the bar, so the label must really
        // have been drawn.
        ASSERT_GT(std::count(mask->ink.begin(), mask->ink.end(), true), 10) << title;
        masks.push_back(std::move(*mask));
    }

    HttpServer origin;
    ActiveApp a({.origin = origin.origin()});
    const auto g = x11::geometry(a.window);
    std::vector<std::optional<std::pair<int, int>>> found;
    // Searched in the strip at the top of the window, where the bar is.
    const bool all_found = x11::eventually([&] {
        auto shot = screenshot();
        if (!shot)
            return false;
        // This runs again for each new screenshot; places found in an earlier one must not stay in
        // the list. The last attempt's places are the ones compared below.
        found.clear();
        for (const auto& mask : masks)
            found.push_back(find(*shot, mask, g.x, g.y, 700, 40));
        return std::all_of(found.begin(), found.end(), [](const auto& f) { return f.has_value(); });
    });
    ASSERT_TRUE(all_found);
    // Starts at 1 to compare each title with its left neighbour: further right, and on the same
    // row. Each place is known to be set because all_found was asserted.
    for (size_t i = 1; i < found.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        EXPECT_LT(found[i - 1]->first, found[i]->first);
        EXPECT_EQ(found[i - 1]->second, found[i]->second);
    }
}

}  // namespace
}  // namespace lv::test
