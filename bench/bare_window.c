/* The baseline of the start-up benchmark: a bare WebKitGTK window that loads
 * one URL and reports when the window has drawn its first frame and when its
 * main frame has finished loading, the way the shell's diagnostic lines do. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED) {
        fprintf(stderr, "loaded %s\n", webkit_web_view_get_uri(view));
        fflush(stderr);
    }
}

/* After the window's own drawing, which draws its children. */
static gboolean on_draw(GtkWidget *window, cairo_t *cr, gpointer data) {
    (void)cr;
    (void)data;
    fprintf(stderr, "first frame\n");
    fflush(stderr);
    g_signal_handlers_disconnect_by_func(window, G_CALLBACK(on_draw), NULL);
    return FALSE;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect_after(window, "draw", G_CALLBACK(on_draw), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
