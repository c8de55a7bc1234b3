#include "gtk/opener.hpp"

#include <gio/gio.h>

namespace tw::platform::gtk {

namespace {

class DefaultHandlerOpener : public Opener {
public:
    explicit DefaultHandlerOpener(std::shared_ptr<UiThread> ui) : ui_(std::move(ui)) {}

    Result<void> open(const std::string& target, const std::optional<std::string>& with) override {
        if (with) return err("opening with a chosen program is not supported on this desktop");
        return ui_->call<void>([target]() -> Result<void> {
            // A URL as it is; anything else is a file name.
            gchar* scheme = g_uri_parse_scheme(target.c_str());
            std::string uri = target;
            if (!scheme) {
                GFile* file = g_file_new_for_path(target.c_str());
                gchar* file_uri = g_file_get_uri(file);
                uri = file_uri;
                g_free(file_uri);
                g_object_unref(file);
            }
            g_free(scheme);
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
                std::string text = error ? error->message : "no program opens it";
                if (error) g_error_free(error);
                return err("cannot open " + target + ": " + text);
            }
            return {};
        });
    }

private:
    std::shared_ptr<UiThread> ui_;
};

}  // namespace

std::shared_ptr<Opener> make_opener(std::shared_ptr<UiThread> ui) {
    return std::make_shared<DefaultHandlerOpener>(std::move(ui));
}

}  // namespace tw::platform::gtk
