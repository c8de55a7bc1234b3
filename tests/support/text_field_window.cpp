#include "text_field_window.hpp"

#include <cstring>
#include <string>
#include <utility>

namespace tw::testing {
namespace {

struct Field {
    TextFieldHandlers handlers;
    GtkEntry* entry = nullptr;
};

void on_changed(GtkEditable*, gpointer p) {
    auto* field = static_cast<Field*>(p);
    if (field->handlers.changed) field->handlers.changed(field->entry);
}

gboolean on_key(GtkWidget*, GdkEvent*, gpointer p) {
    auto* field = static_cast<Field*>(p);
    if (field->handlers.key) field->handlers.key();
    return FALSE;
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer p) {
    auto* field = static_cast<Field*>(p);
    gchar* line = nullptr;
    gsize terminator = 0;
    if (g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    if (field->handlers.line) field->handlers.line(field->entry, std::string_view(line, terminator));
    g_free(line);
    return TRUE;
}

}  // namespace

int run_text_field_window(const char* title, TextFieldHandlers handlers) {
    Field field{std::move(handlers)};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
    GtkWidget* entry = gtk_entry_new();
    field.entry = GTK_ENTRY(entry);
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), &field);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), &field);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &field);
    gtk_widget_show_all(window);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}

}  // namespace tw::testing
