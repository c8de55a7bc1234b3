#include "gtk/opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include "base/private_umask.hpp"

namespace tw::platform::gtk {

namespace {

// In the program a link starts (the browser, when it was not running), before it runs: the user's own umask,
// not this process's private one, so that what the user saves there is made as the user would make it.
void restore_user_umask(gpointer mode) { ::umask(static_cast<mode_t>(GPOINTER_TO_UINT(mode))); }

// What g_app_info_launch_default_for_uri does: the scheme's default handler, else the one of the file's type.
bool launch_default(const std::string& uri, GError** error) {
    GAppInfo* app = nullptr;
    if (gchar* scheme = g_uri_parse_scheme(uri.c_str())) {
        if (*scheme != '\0') app = g_app_info_get_default_for_uri_scheme(scheme);
        g_free(scheme);
    }
    if (app == nullptr) {
        GFile* file = g_file_new_for_uri(uri.c_str());
        app = g_file_query_default_handler(file, nullptr, error);
        g_object_unref(file);
        if (app == nullptr) return false;
    }
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    bool launched = false;
    if (G_IS_DESKTOP_APP_INFO(app)) {
        launched = g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(app), &uris, nullptr, G_SPAWN_SEARCH_PATH, &restore_user_umask,
            GUINT_TO_POINTER(static_cast<guint>(user_umask())), nullptr, nullptr, error);
    } else {
        launched = g_app_info_launch_uris(app, &uris, nullptr, error);
    }
    g_object_unref(app);
    return launched;
}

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
            if (!launch_default(uri, &error)) {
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
