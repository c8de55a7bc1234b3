// A GTK window with one text field, for the desktop bench: the other program that text is pasted into.
//
//   tw_bench_text_field TITLE
//
// Prints "changed T TEXT" on standard output each time the field's text changes (T in nanoseconds of
// CLOCK_MONOTONIC, taken in the change's handler), and empties the field when a line "clear" arrives on
// standard input, answering "cleared". Ends when standard input closes.
#include <gtk/gtk.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void on_changed(GtkEditable* editable, gpointer) {
    const int64_t at = now_ns();
    std::printf("changed %lld %s\n", static_cast<long long>(at), gtk_entry_get_text(GTK_ENTRY(editable)));
    std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer entry) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    if (std::strcmp(g_strstrip(line), "clear") == 0) {
        gtk_entry_set_text(GTK_ENTRY(entry), "");
        std::printf("cleared\n");
        std::fflush(stdout);
    }
    g_free(line);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TITLE\n", argv[0]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, entry);
    gtk_widget_show_all(window);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
