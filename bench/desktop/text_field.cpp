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
#include <string_view>
#include <utility>

#include "text_field_window.hpp"

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TITLE\n", argv[0]);
        return 2;
    }
    tw::testing::TextFieldHandlers handlers;
    handlers.changed = [](GtkEntry* entry) {
        const int64_t at = now_ns();
        std::printf("changed %lld %s\n", static_cast<long long>(at), gtk_entry_get_text(entry));
        std::fflush(stdout);
    };
    handlers.line = [](GtkEntry* entry, std::string_view line) {
        if (line != "clear") return;
        gtk_entry_set_text(entry, "");
        std::printf("cleared\n");
        std::fflush(stdout);
    };
    return tw::testing::run_text_field_window(argv[1], std::move(handlers));
}
