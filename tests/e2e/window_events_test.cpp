// The shell's own window events reach page listeners: theme, files dragged
// from another window, size, position, focus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "config/config.h"
#include "platform/gtk/window_native.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

ShellSetup listening_page(Reports& reports, const std::string& events) {
    ShellSetup setup{.config = config::make_config("http://127.0.0.1:9"), .reports = &reports};
    setup.config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                            "shell://localhost/t.html"};
    setup.config.app.windows.front().center = false;
    setup.config.app.windows.front().x = 600;
    setup.config.app.windows.front().y = 100;
    setup.config.app.windows.front().width = 1024;
    setup.config.app.windows.front().height = 700;
    setup.pages["/t.html"] = html_page(R"(
      document.body.style.height = '100vh'
      ;(async () => {
        for (const event of )" + events +
                                       R"() {
          await invoke('plugin:event|listen', { event, target: { kind: 'Window', label: 'main' },
            handler: window.__SHELL_INTERNALS__.transformCallback((e) => report({ event: e.event, payload: e.payload })) })
        }
        await report('listening')
      })()
    )");
    return setup;
}

// Skips reports of other events until one of `event` arrives.
std::optional<Json> next_of(Reports& reports, const std::string& event) {
    for (;;) {
        auto r = reports.next();
        if (!r)
            return std::nullopt;
        if (r->is_object() && (*r)["event"] == event)
            return r;
    }
}

TEST(WindowEvents, ASystemThemeChangeReachesThePage) {
    Reports reports;
    run_shell(listening_page(reports, "['shell://theme-changed']"), [&](bridge::Runtime&) {
        ASSERT_EQ(reports.next(), Json("listening"));
        ASSERT_TRUE(test::run_on_main([] {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                         nullptr);
        }));
        auto dark = next_of(reports, "shell://theme-changed");
        ASSERT_TRUE(dark);
        EXPECT_EQ((*dark)["payload"], "dark");
        ASSERT_TRUE(test::run_on_main([] {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE,
                         nullptr);
        }));
        auto light = next_of(reports, "shell://theme-changed");
        ASSERT_TRUE(light);
        EXPECT_EQ((*light)["payload"], "light");
    });
}

TEST(WindowEvents, MovingResizingAndFocusReachThePage) {
    Reports reports;
    run_shell(listening_page(reports,
                             "['shell://move', 'shell://resize', 'shell://focus', 'shell://blur']"),
              [&](bridge::Runtime& shell) {
                  ASSERT_EQ(reports.next(), Json("listening"));
                  ASSERT_TRUE(test::run_on_main([&] {
                      auto* w = shell.windows().find("main");
                      gtk_window_resize(GTK_WINDOW(w->native().window), 1100, 720);
                  }));
                  auto resized = next_of(reports, "shell://resize");
                  ASSERT_TRUE(resized);
                  EXPECT_EQ((*resized)["payload"], Json::parse(R"({"width":1100,"height":720})"));
                  ASSERT_TRUE(test::run_on_main([&] {
                      gtk_window_move(GTK_WINDOW(shell.windows().find("main")->native().window),
                                      300, 150);
                  }));
                  auto moved = next_of(reports, "shell://move");
                  ASSERT_TRUE(moved);
                  EXPECT_TRUE((*moved)["payload"]["x"].is_number_integer());
                  // Another window takes the focus, then ours gets it back.
                  GtkWidget* other = nullptr;
                  ASSERT_TRUE(test::run_on_main([&] {
                      other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                      gtk_widget_show(other);
                      gtk_window_present(GTK_WINDOW(other));
                  }));
                  EXPECT_TRUE(next_of(reports, "shell://blur"));
                  ASSERT_TRUE(test::run_on_main([&] {
                      gtk_widget_destroy(other);
                      (void)shell.windows().find("main")->set_focus();
                  }));
                  EXPECT_TRUE(next_of(reports, "shell://focus"));
              });
}

TEST(WindowEvents, FilesDraggedOntoTheWindowReachThePageAsDragEvents) {
    Reports reports;
    auto setup =
        listening_page(reports, "['shell://drag-enter', 'shell://drag-over', 'shell://drag-drop']");
    // Drag events go to AnyLabel(main), which a Window(main) listener hears.
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        ASSERT_EQ(reports.next(), Json("listening"));
        // A drag source of our own: a small window offering one file.
        ASSERT_TRUE(test::run_on_main([] {
            GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(source), "drag source");
            gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
            gtk_window_move(GTK_WINDOW(source), 50, 100);
            GtkWidget* box = gtk_event_box_new();
            gtk_container_add(GTK_CONTAINER(source), box);
            GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
            gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
            using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint);
            DataGet offer = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint) {
                gchar* uris[] = {const_cast<gchar*>("file:///tmp/dropped%20file.txt"), nullptr};
                gtk_selection_data_set_uris(data, uris);
            };
            g_signal_connect(box, "drag-data-get", G_CALLBACK(offer), nullptr);
            gtk_widget_show_all(source);
        }));
        auto source = x11::wait_for_window(-1, "drag source");
        ASSERT_TRUE(source);
        auto main = x11::wait_for_window(-1, "Lumevarde");
        ASSERT_TRUE(main);
        const auto s = x11::geometry(*source);
        const auto m = x11::geometry(*main);
        const std::string drag =
            "xdotool mousemove " + std::to_string(s.x + 100) + " " + std::to_string(s.y + 100) +
            " mousedown 1 sleep 0.2 mousemove_relative 30 30 sleep 0.2 mousemove " +
            std::to_string(m.x + 300) + " " + std::to_string(m.y + 300) +
            " sleep 0.3 mousemove_relative 10 10 sleep 0.3 mouseup 1";
        ASSERT_EQ(std::system(drag.c_str()), 0);
        auto enter = next_of(reports, "shell://drag-enter");
        ASSERT_TRUE(enter);
        EXPECT_EQ((*enter)["payload"]["paths"], Json::parse(R"(["/tmp/dropped file.txt"])"));
        auto dropped = next_of(reports, "shell://drag-drop");
        ASSERT_TRUE(dropped);
        EXPECT_EQ((*dropped)["payload"]["paths"], Json::parse(R"(["/tmp/dropped file.txt"])"));
        EXPECT_TRUE((*dropped)["payload"]["position"]["x"].is_number_integer());
    });
}

}  // namespace
}  // namespace lv::test
