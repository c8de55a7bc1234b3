#include "gtk/web_windows.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/log.hpp"
#include "base/thread_check.hpp"

namespace tw::platform::gtk {

namespace {

// A page may go anywhere within its origin and nowhere else.
bool within_origin(std::string_view uri, std::string_view origin) {
    if (origin.empty() || uri.substr(0, origin.size()) != origin) return false;
    if (uri.size() == origin.size()) return true;
    char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

// GTK's own unit: physical pixels divided by the display's scale factor.
int gtk_scale() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

int to_gtk(int64_t physical) { return static_cast<int>(physical / gtk_scale()); }

// How much larger than usual the desktop wants text (GDK_DPI_SCALE, the font resolution): WebKitGTK zooms its
// pages by as much, so a page laid out for N pixels needs a window k * N wide.
double text_scale() {
    GdkScreen* screen = gdk_screen_get_default();
    double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
    return dpi > 0 ? std::clamp(dpi / 96.0, 0.5, 4.0) : 1.0;
}

// Where the windows go: the primary monitor's work area, in GTK's units.
GdkRectangle work_area() {
    GdkRectangle area{0, 0, 0, 0};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// The size and place a resizable window starts with, in GTK's units: as many times larger as the text is, its
// middle where it would have been, within the work area (a window larger than the area starts as large as
// it).
struct Start {
    int x, y, width, height, min_width, min_height;
};
Start scaled_start(int x, int y, int width, int height, int min_width, int min_height, double k,
                   GdkRectangle area) {
    auto fit = [k](int v, int room) {
        int scaled = static_cast<int>(std::lround(v * k));
        return room > 0 ? std::min(scaled, room) : scaled;
    };
    Start s{};
    s.width = fit(width, area.width);
    s.height = fit(height, area.height);
    s.min_width = fit(min_width, area.width);
    s.min_height = fit(min_height, area.height);
    s.x = x - (s.width - width) / 2;
    s.y = y - (s.height - height) / 2;
    if (area.width > 0) s.x = std::clamp(s.x, area.x, area.x + area.width - s.width);
    if (area.height > 0) s.y = std::clamp(s.y, area.y, area.y + area.height - s.height);
    return s;
}

class GtkWebWindows;

struct Entry {
    GtkWebWindows* owner = nullptr;
    WebWindowSpec spec;
    WebWindowEvents events;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::optional<WebWindowPlacement> reported;
    bool minimized = false;
    bool maximized = false;
    int crashes = 0;
    // A transparent window: whether it has the RGBA visual that a compositing manager blends, and, while none
    // runs, the still of the screen under it that it shows as its background and whether it is cut to the
    // page's rounded panel (at that size, GTK's unit).
    bool rgba = false;
    cairo_surface_t* still = nullptr;
    GdkRectangle still_at{0, 0, 0, 0};
    std::optional<std::pair<int, int>> shaped;
};

class GtkWebWindows : public WebWindows, public std::enable_shared_from_this<GtkWebWindows> {
public:
    GtkWebWindows(std::shared_ptr<UiThread> ui, WebViewOptions options)
        : ui_(std::move(ui)), options_(std::move(options)) {}

    ~GtkWebWindows() override {
        // The last owner goes away once the main loop has ended, on the main thread.
        for (auto& [label, e] : windows_) destroy(*e);
        if (context_) g_object_unref(context_);
    }

    void create(const WebWindowSpec& spec, WebWindowEvents events) override {
        on_ui([spec, events = std::move(events)](GtkWebWindows& self) mutable { self.do_create(spec, std::move(events)); });
    }
    void show(const std::string& label, bool focus) override {
        with(label, [focus](Entry& e) { show_entry(e, focus); });
    }
    void hide(const std::string& label) override {
        with(label, [](Entry& e) { gtk_widget_hide(e.window); });
    }
    void focus(const std::string& label) override {
        with(label, [](Entry& e) { show_entry(e, true); });
    }
    void set_minimized(const std::string& label, bool minimized) override {
        with(label, [minimized](Entry& e) {
            if (minimized)
                gtk_window_iconify(GTK_WINDOW(e.window));
            else
                gtk_window_deiconify(GTK_WINDOW(e.window));
        });
    }
    void set_maximized(const std::string& label, bool maximized) override {
        with(label, [maximized](Entry& e) {
            if (maximized)
                gtk_window_maximize(GTK_WINDOW(e.window));
            else
                gtk_window_unmaximize(GTK_WINDOW(e.window));
        });
    }
    void set_always_on_top(const std::string& label, bool on) override {
        with(label, [on](Entry& e) { gtk_window_set_keep_above(GTK_WINDOW(e.window), on); });
    }
    void place(const std::string& label, const WebWindowPlacement& p) override {
        with(label, [p](Entry& e) {
            // What the request changes is reported back by the window manager's configure notification.
            gtk_window_move(GTK_WINDOW(e.window), to_gtk(p.x), to_gtk(p.y));
            gtk_window_resize(GTK_WINDOW(e.window), std::max(1, to_gtk(p.width)), std::max(1, to_gtk(p.height)));
        });
    }
    void begin_drag(const std::string& label) override {
        with(label, [](Entry& e) { drag(e); });
    }
    void close(const std::string& label) override {
        on_ui([label](GtkWebWindows& self) {
            auto it = self.windows_.find(label);
            if (it == self.windows_.end()) return;
            self.destroy(*it->second);
            self.windows_.erase(it);
        });
    }

private:
    template <class F>
    void on_ui(F&& fn) {
        ui_->post([weak = weak_from_this(), fn = std::forward<F>(fn)]() mutable {
            if (auto self = weak.lock()) {
                TW_ASSERT_ON_THREAD(self->ui_->on_ui_thread(), "the UI thread");
                fn(*self);
            }
        });
    }
    template <class F>
    void with(const std::string& label, F&& fn) {
        on_ui([label, fn = std::forward<F>(fn)](GtkWebWindows& self) mutable {
            auto it = self.windows_.find(label);
            if (it != self.windows_.end()) fn(*it->second);
        });
    }

    static void show_entry(Entry& e, bool focus) {
        GtkWindow* w = GTK_WINDOW(e.window);
        if (e.spec.transparent && !gtk_widget_get_visible(e.window)) see_through(e);
        gtk_window_set_focus_on_map(w, focus && e.spec.focusable);
        if (!focus || !e.spec.focusable) {
            gtk_widget_show(e.window);
            return;
        }
        GdkWindow* gdk = gtk_widget_get_window(e.window);
        if (gdk && gtk_widget_get_mapped(e.window) && GDK_IS_X11_WINDOW(gdk))
            gtk_window_present_with_time(w, gdk_x11_get_server_time(gdk));
        else
            gtk_window_present(w);
    }

    // Before a transparent window is mapped: where a compositing manager runs it blends the window's RGBA
    // visual, and the window is neither painted nor cut; without one the screen under the window is taken as
    // its background (the page is drawn over it, so the page's see-through parts show the screen as it was)
    // and the window is cut to the page's rounded panel, so its corners show the screen itself.
    static void see_through(Entry& e) {
        if (e.still) cairo_surface_destroy(e.still);
        e.still = nullptr;
        GdkScreen* screen = gtk_widget_get_screen(e.window);
        const bool composited = e.rgba && gdk_screen_is_composited(screen);
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(GTK_WINDOW(e.window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(e.window), &width, &height);
        if (!composited) {
            GdkWindow* root = gdk_screen_get_root_window(screen);
            if (GdkPixbuf* still = gdk_pixbuf_get_from_window(root, x, y, width, height)) {
                e.still = gdk_cairo_surface_create_from_pixbuf(still, gdk_window_get_scale_factor(root), nullptr);
                e.still_at = GdkRectangle{x, y, width, height};
                g_object_unref(still);
            }
        }
        cut(e, composited ? std::nullopt : std::optional(std::pair(width, height)));
    }

    // Cuts the window to the rounded panel of that size, or (none) makes it whole again.
    static void cut(Entry& e, std::optional<std::pair<int, int>> size) {
        const int scale = gtk_widget_get_scale_factor(e.window);
        // The page's panel is zoomed with the desktop's text, and its corners with it.
        const double radius = static_cast<double>(e.spec.corner_radius) / std::max(1, scale) * text_scale();
        if (radius <= 0) size.reset();
        if (size == e.shaped) return;
        e.shaped = size;
        if (!size) {
            gtk_widget_shape_combine_region(e.window, nullptr);
            return;
        }
        const auto [width, height] = *size;
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
        cairo_t* cr = cairo_create(mask);
        const double r = std::min({radius, width / 2.0, height / 2.0});
        cairo_new_sub_path(cr);
        cairo_arc(cr, width - r, r, r, -G_PI / 2, 0);
        cairo_arc(cr, width - r, height - r, r, 0, G_PI / 2);
        cairo_arc(cr, r, height - r, r, G_PI / 2, G_PI);
        cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
        gtk_widget_shape_combine_region(e.window, region);
        cairo_region_destroy(region);
        cairo_surface_destroy(mask);
    }

    // The window's background: the still of the screen, when it has one; black where no compositing manager
    // blends the window and the still is gone.
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto& e = *static_cast<Entry*>(data);
        const bool composited = e.rgba && gdk_screen_is_composited(gtk_widget_get_screen(widget));
        if (!e.still && composited) return FALSE;
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        if (e.still)
            cairo_set_source_surface(cr, e.still, 0, 0);
        else
            cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;  // the page next
    }

    // A move with the pointer button that is held now; nothing when none is.
    static void drag(Entry& e) {
        GdkDisplay* display = gtk_widget_get_display(e.window);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        GdkWindow* root = gdk_get_default_root_window();
        if (!pointer || !root) return;
        int x = 0, y = 0;
        GdkModifierType mask{};
        gdk_window_get_device_position(root, pointer, &x, &y, &mask);
        int button = (mask & GDK_BUTTON1_MASK) ? 1 : (mask & GDK_BUTTON2_MASK) ? 2 : (mask & GDK_BUTTON3_MASK) ? 3 : 0;
        if (button == 0) return;
        gtk_window_begin_move_drag(GTK_WINDOW(e.window), button, x, y, GDK_CURRENT_TIME);
    }

    WebKitWebContext* context() {
        if (context_) return context_;
        WebKitWebsiteDataManager* data = nullptr;
        if (options_.data_dir) {
            std::string base = (*options_.data_dir / "data").string();
            std::string cache = (*options_.data_dir / "cache").string();
            data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
        } else {
            data = webkit_website_data_manager_new_ephemeral();
        }
        if (options_.proxy) {
            const char* loopback[] = {"127.0.0.1", "localhost", "::1", nullptr};
            WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(options_.proxy->c_str(), loopback);
            webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
            webkit_network_proxy_settings_free(proxy);
        }
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        if (options_.trusted_certificate) trust(*options_.trusted_certificate);
        return context_;
    }

    void trust(const std::filesystem::path& pem) {
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem.c_str(), &error);
        if (!certificate) {
            log_line("[webview]", "cannot read the certificate " + pem.string() + ": " +
                                      (error ? error->message : "unknown error"));
            if (error) g_error_free(error);
            return;
        }
        GPtrArray* names = g_tls_certificate_get_dns_names(certificate);
        for (guint i = 0; names && i < names->len; ++i) {
            auto* bytes = static_cast<GBytes*>(g_ptr_array_index(names, i));
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            std::string host(data, size);
            webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
        }
        if (names) g_ptr_array_unref(names);
        g_object_unref(certificate);
    }

    void do_create(const WebWindowSpec& spec, WebWindowEvents events) {
        TW_ASSERT_ON_THREAD(ui_->on_ui_thread(), "the UI thread");
        if (windows_.count(spec.label)) return;
        auto entry = std::make_unique<Entry>();
        Entry& e = *entry;
        e.owner = this;
        e.spec = spec;
        e.events = std::move(events);
        e.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* w = GTK_WINDOW(e.window);
        gtk_window_set_title(w, spec.title.c_str());
        // A window the user can resize grows with the desktop's text; the others (the HUD, which its page
        // fits to itself, and the region selector over its display) keep the size they are given.
        const double k = spec.resizable ? text_scale() : 1.0;
        Start start = scaled_start(
            to_gtk(spec.placement.x), to_gtk(spec.placement.y), std::max(1, to_gtk(spec.placement.width)),
            std::max(1, to_gtk(spec.placement.height)), spec.min_width ? to_gtk(*spec.min_width) : 1,
            spec.min_height ? to_gtk(*spec.min_height) : 1, k,
            k != 1.0 ? work_area() : GdkRectangle{0, 0, 0, 0});
        gtk_window_set_default_size(w, start.width, start.height);
        gtk_window_set_resizable(w, spec.resizable);
        gtk_window_set_decorated(w, spec.decorations);
        gtk_window_set_keep_above(w, spec.always_on_top);
        gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar);
        gtk_window_set_skip_pager_hint(w, spec.skip_taskbar);
        gtk_window_set_accept_focus(w, spec.focusable);
        GdkGeometry geometry{};
        int hints = 0;
        if (spec.min_width || spec.min_height) {
            geometry.min_width = start.min_width;
            geometry.min_height = start.min_height;
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (spec.max_width || spec.max_height) {
            geometry.max_width = spec.max_width ? to_gtk(*spec.max_width) : G_MAXINT;
            geometry.max_height = spec.max_height ? to_gtk(*spec.max_height) : G_MAXINT;
            hints |= GDK_HINT_MAX_SIZE;
        }
        if (hints) gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
        if (!spec.icon_rgba.empty() && spec.icon_size > 0 &&
            spec.icon_rgba.size() >= size_t{spec.icon_size} * spec.icon_size * 4) {
            GBytes* bytes = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
            GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.icon_size),
                                                        static_cast<int>(spec.icon_size), static_cast<int>(spec.icon_size * 4));
            g_bytes_unref(bytes);
            gtk_window_set_icon(w, icon);
            g_object_unref(icon);
        }
        if (spec.transparent) {
            // Where a compositing manager runs it blends the window's alpha; without one the window shows a
            // still of the screen under it (`see_through`). Either way it paints its own background.
            GdkScreen* screen = gtk_widget_get_screen(e.window);
            GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
            if (rgba && gdk_screen_is_composited(screen)) {
                gtk_widget_set_visual(e.window, rgba);
                e.rgba = true;
            }
            gtk_widget_set_app_paintable(e.window, TRUE);
            g_signal_connect(e.window, "draw", G_CALLBACK(&on_draw), &e);
        }
        gtk_window_move(w, start.x, start.y);

        e.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context()));
        WebKitSettings* settings = webkit_web_view_get_settings(e.view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, std::getenv("TALLOWICK_WEBVIEW_INSPECTOR") != nullptr);
        webkit_settings_set_enable_media_stream(settings, spec.microphone);
        if (spec.transparent) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(e.view, &clear);
        }
        gtk_container_add(GTK_CONTAINER(e.window), GTK_WIDGET(e.view));
        gtk_widget_show(GTK_WIDGET(e.view));

        g_signal_connect(e.window, "delete-event", G_CALLBACK(&on_delete), &e);
        g_signal_connect(e.window, "focus-in-event", G_CALLBACK(&on_focus_in), &e);
        g_signal_connect(e.window, "focus-out-event", G_CALLBACK(&on_focus_out), &e);
        g_signal_connect(e.window, "configure-event", G_CALLBACK(&on_configure), &e);
        g_signal_connect(e.window, "window-state-event", G_CALLBACK(&on_window_state), &e);
        g_signal_connect(e.view, "decide-policy", G_CALLBACK(&on_decide_policy), &e);
        g_signal_connect(e.view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), &e);
        g_signal_connect(e.view, "context-menu", G_CALLBACK(&on_context_menu), &e);
        g_signal_connect(e.view, "permission-request", G_CALLBACK(&on_permission_request), &e);

        webkit_web_view_load_uri(e.view, spec.url.c_str());
        if (spec.maximized) gtk_window_maximize(w);
        if (spec.visible) show_entry(e, spec.focused);
        windows_[spec.label] = std::move(entry);
    }

    void destroy(Entry& e) {
        if (!e.window) return;
        g_signal_handlers_disconnect_by_data(e.view, &e);
        g_signal_handlers_disconnect_by_data(e.window, &e);
        gtk_widget_destroy(e.window);
        e.window = nullptr;
        e.view = nullptr;
        if (e.still) cairo_surface_destroy(e.still);
        e.still = nullptr;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto& e = *static_cast<Entry*>(data);
        if (e.events.close_requested) e.events.close_requested();
        return TRUE;  // the framework decides; a close it lets through comes back as close()
    }
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto& e = *static_cast<Entry*>(data);
        if (e.events.focus_changed) e.events.focus_changed(true);
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto& e = *static_cast<Entry*>(data);
        if (e.events.focus_changed) e.events.focus_changed(false);
        return FALSE;
    }
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
        auto& e = *static_cast<Entry*>(data);
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        int scale = gtk_widget_get_scale_factor(widget);
        WebWindowPlacement p{x * scale, y * scale, static_cast<uint32_t>(std::max(0, event->width) * scale),
                             static_cast<uint32_t>(std::max(0, event->height) * scale)};
        if (e.shaped) cut(e, std::pair(event->width, event->height));
        // A still that is no longer under the window (a page that grew its window, a drag) would show the screen
        // where it is not: the page is drawn over nothing instead.
        if (e.still && (e.still_at.x != x || e.still_at.y != y || e.still_at.width != event->width ||
                        e.still_at.height != event->height)) {
            cairo_surface_destroy(e.still);
            e.still = nullptr;
            gtk_widget_queue_draw(widget);
        }
        if (e.reported != p) {
            e.reported = p;
            if (e.events.placed) e.events.placed(p);
        }
        return FALSE;
    }
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto& e = *static_cast<Entry*>(data);
        bool minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        if (minimized != e.minimized || maximized != e.maximized) {
            e.minimized = minimized;
            e.maximized = maximized;
            if (e.events.state_changed) e.events.state_changed(minimized, maximized);
        }
        return FALSE;
    }
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto& e = *static_cast<Entry*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && within_origin(target, e.spec.origin)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        if (e.events.navigation_refused) e.events.navigation_refused(target, webkit_navigation_action_is_user_gesture(action));
        return TRUE;
    }
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto& e = *static_cast<Entry*>(data);
        // A page whose process ended (a crash, too much memory) is loaded again, a few times at most.
        log_line("[webview]",
                 "the page of window \"" + e.spec.label + "\" ended (" +
                     (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash") + ")" +
                     (e.crashes < 3 ? "; loading it again" : ""));
        if (e.crashes++ < 3) webkit_web_view_load_uri(view, e.spec.url.c_str());
    }
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
        // Cut, copy and paste in text fields; no reload, back or inspect menu over the page itself.
        return webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit)
                   ? FALSE
                   : TRUE;
    }
    // The microphone alone, for the window's own page (the main frame's address within its origin; the pages'
    // policy admits frames of that origin only); everything else is refused.
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
        auto& e = *static_cast<Entry*>(data);
        bool microphone = false;
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
            auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
            microphone = webkit_user_media_permission_is_for_audio_device(media) &&
                         !webkit_user_media_permission_is_for_video_device(media) &&
                         !webkit_user_media_permission_is_for_display_device(media);
        }
        const char* uri = webkit_web_view_get_uri(view);
        if (microphone && e.spec.microphone && uri && within_origin(uri, e.spec.origin))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }

    std::shared_ptr<UiThread> ui_;
    WebViewOptions options_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<Entry>> windows_;  // UI thread only
};

}  // namespace

std::shared_ptr<WebWindows> make_web_windows(std::shared_ptr<UiThread> ui, WebViewOptions options) {
    return std::make_shared<GtkWebWindows>(std::move(ui), std::move(options));
}

}  // namespace tw::platform::gtk
