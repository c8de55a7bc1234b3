// A window of the tests' own that stands in for another program's: a GTK window with a title and a WM_CLASS
// of the caller's choice holding a notebook, whose tabs GTK's accessibility bridge shows as page tabs (when
// the program starts with NO_AT_BRIDGE unset on a desktop with an accessibility bus). A copy of it under
// another file name ("zoom", "chromium") owns windows as that program would.
//
//   tw_tab_window --title TITLE [--class CLASS] [--tab NAME]... [--tabs COUNT] [--active INDEX]
//
// --tab adds a tab of that name, --tabs COUNT adds tabs named "Reading list item 1" to COUNT, --active
// chooses the tab shown (default 0). It runs until it is killed or its window is closed.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::string title = "Tab window", window_class;
    std::vector<std::string> tabs;
    int active = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--title") {
            title = value;
        } else if (option == "--class") {
            window_class = value;
        } else if (option == "--tab") {
            tabs.push_back(value);
        } else if (option == "--tabs") {
            for (int n = 1, count = std::atoi(value.c_str()); n <= count; ++n)
                tabs.push_back("Reading list item " + std::to_string(n));
        } else if (option == "--active") {
            active = std::atoi(value.c_str());
        } else {
            std::fprintf(stderr, "tw_tab_window: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (!window_class.empty()) gdk_set_program_class(window_class.c_str());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* notebook = gtk_notebook_new();
    gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook), TRUE);
    for (const std::string& name : tabs)
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new(name.c_str()),
                                 gtk_label_new(name.c_str()));
    gtk_container_add(GTK_CONTAINER(window), notebook);
    gtk_widget_show_all(window);
    if (!tabs.empty()) gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), active);
    gtk_main();
    return 0;
}
