#include "gtk/ui_thread.hpp"

#include <gtk/gtk.h>

namespace tw::platform::gtk {

namespace {

struct Posted {
    std::function<void()> work;
    std::shared_ptr<UiThread> keep;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    if (!posted->keep->ended()) posted->work();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

Result<std::shared_ptr<UiThread>> UiThread::start(int* argc, char*** argv) {
    if (!gtk_init_check(argc, argv)) return err("GTK cannot open the display");
    std::shared_ptr<UiThread> ui(new UiThread());
    ui->ui_thread_ = std::this_thread::get_id();
    return ui;
}

void UiThread::post(std::function<void()> work) {
    if (ended()) return;
    // Idle sources of the default context run on the thread that runs the main loop, in the order added.
    // The loop may end before the source runs: the item is then freed without running.
    auto* posted = new Posted{std::move(work), shared_from_this()};
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, posted, &free_posted);
}

void UiThread::at_end(std::function<void()> work) {
    std::lock_guard lk(at_end_mutex_);
    at_end_.push_back(std::move(work));
}

void UiThread::run() {
    if (!ended()) gtk_main();
    ended_ = true;
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lk(at_end_mutex_);
        work.swap(at_end_);
    }
    for (auto& w : work) w();
}

void UiThread::quit() {
    if (ended_.exchange(true)) return;
    g_idle_add_full(
        G_PRIORITY_HIGH, [](gpointer) -> gboolean {
            if (gtk_main_level() > 0) gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

}  // namespace tw::platform::gtk
