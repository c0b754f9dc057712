/* dragsource X Y PATH...: a small window at X,Y that offers PATH... as a file drag (text/uri-list)
 * when the left button is pressed on it and the pointer moves away; for end-to-end tests of drops
 * from another program. Prints "ready" once shown. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char** uris;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* sel, guint info, guint time, gpointer d) {
    (void)w; (void)c; (void)info; (void)time; (void)d;
    gtk_selection_data_set_uris(sel, uris);
}

static gboolean on_shown(gpointer d) {
    (void)d;
    printf("ready\n");
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: dragsource X Y PATH...\n");
        return 2;
    }
    uris = g_new0(char*, argc - 2);
    for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(win), 150, 150);
    gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(win), box);
    GtkTargetEntry t = {"text/uri-list", 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &t, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(win);
    g_timeout_add(300, on_shown, NULL);
    gtk_main();
    return 0;
}
