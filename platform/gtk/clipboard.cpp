#include "gtk/clipboard.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <future>

namespace tw::platform::gtk {

namespace {

// How long a read waits for the program that owns the selection to hand it over.
constexpr auto kReadPatience = std::chrono::seconds(2);

class TextClipboard : public Clipboard {
public:
    explicit TextClipboard(std::shared_ptr<UiThread> ui) : ui_(std::move(ui)) {}

    Result<std::optional<std::string>> read_text() override {
        if (ui_->on_ui_thread()) {
            gchar* text = gtk_clipboard_wait_for_text(board());
            std::optional<std::string> out;
            if (text) out = std::string(text);
            g_free(text);
            return out;
        }
        // The owner answers through the main loop; the request and its answer both run there.
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        auto answer = done->get_future();
        auto* slot = new std::shared_ptr<std::promise<std::optional<std::string>>>(done);
        ui_->post([slot] {
            gtk_clipboard_request_text(
                board(),
                [](::GtkClipboard*, const gchar* text, gpointer data) {
                    auto* held = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data);
                    (*held)->set_value(text ? std::optional<std::string>(text) : std::nullopt);
                    delete held;
                },
                slot);
        });
        if (answer.wait_for(kReadPatience) != std::future_status::ready)
            return err("the clipboard did not answer within 2 s");
        return answer.get();
    }

    Result<void> write_text(const std::string& text) override {
        return ui_->call<void>([text]() -> Result<void> {
            gtk_clipboard_set_text(board(), text.data(), static_cast<gint>(text.size()));
            // The selection is ours on the server before a paste that another connection sends asks for it.
            gdk_display_sync(gdk_display_get_default());
            return {};
        });
    }

private:
    static ::GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
    std::shared_ptr<UiThread> ui_;
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard(std::shared_ptr<UiThread> ui) {
    return std::make_shared<TextClipboard>(std::move(ui));
}

}  // namespace tw::platform::gtk
