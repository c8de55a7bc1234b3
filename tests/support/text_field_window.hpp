// The other program that the desktop tests and benchmarks type and paste into: a GTK window with one text field,
// whose main loop reads standard input line by line and ends when it closes.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace tw::testing {

struct TextFieldHandlers {
    // Each time the field's text changes, in the change's own handler.
    std::function<void(GtkEntry* entry)> changed;
    // Each line that arrives on standard input, without its line end; none: lines are read and dropped.
    std::function<void(GtkEntry* entry, std::string_view line)> line;
    // First on each key press the window receives, before the field handles it; none: nothing.
    std::function<void()> key;
};

// Shows a window titled `title` with one text field of the default size 400 x 80 and runs GTK's main loop
// (gtk_init done) until standard input closes or the window is destroyed. Answers the program's exit status.
int run_text_field_window(const char* title, TextFieldHandlers handlers);

}  // namespace tw::testing
