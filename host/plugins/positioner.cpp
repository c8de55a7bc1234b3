// The window positioner: moves the calling window to a corner, an edge's middle or the centre of the primary
// monitor, or next to the tray icon once its place is known.
//
// Answers: move_window {position} -> null; move_window_constrained {position} -> null, the window kept inside
// the monitor; set_tray_icon_state {state: {position: {x, y}, size: {width, height}}} (physical pixels) ->
// null. Positions: 0 TopLeft, 1 TopRight, 2 BottomLeft, 3 BottomRight, 4 TopCenter, 5 BottomCenter, 6
// LeftCenter, 7 RightCenter, 8 Center, 9 TrayLeft, 10 TrayBottomLeft, 11 TrayRight, 12 TrayBottomRight, 13
// TrayCenter, 14 TrayBottomCenter. "Tray..." puts the window above the icon, "TrayBottom..." below its top
// edge; "Left" aligns the window's left edge with the icon's, "Right" with the icon's right edge, "Center"
// centres it.
#include <algorithm>
#include <mutex>

#include "host/args.hpp"
#include "host/plugins/basic.hpp"

namespace tw::host {

namespace {

struct Point {
    double x = 0, y = 0;
    static constexpr auto json_fields() {
        return std::tuple{json::field("x", &Point::x), json::field("y", &Point::y)};
    }
};
struct Extent {
    double width = 0, height = 0;
    static constexpr auto json_fields() {
        return std::tuple{json::field("width", &Extent::width), json::field("height", &Extent::height)};
    }
};
struct TrayRect {
    Point position;
    Extent size;
    static constexpr const char* json_name = "TrayIconState";
    static constexpr auto json_fields() {
        return std::tuple{json::field("position", &TrayRect::position), json::field("size", &TrayRect::size)};
    }
};

constexpr uint32_t kLastPosition = 14;
constexpr uint32_t kFirstTrayPosition = 9;

class PositionerPlugin : public Plugin {
  public:
    std::string name() const override { return "positioner"; }

    bool invoke(std::string_view command, Invocation& inv) override {
        try {
            if (command == "move_window") return answer(inv, move(inv, "move_window", false));
            if (command == "move_window_constrained")
                return answer(inv, move(inv, "move_window_constrained", true));
            if (command == "set_tray_icon_state") {
                auto rect = arg<TrayRect>(inv, command, "state");
                std::lock_guard lk(mutex_);
                tray_ = rect;
                return answer(inv, {});
            }
        } catch (const ArgError& e) {
            inv.responder.reject_text(e.text);
            return true;
        }
        return false;
    }

  private:
    static bool answer(Invocation& inv, const Result<void>& done) {
        if (done)
            inv.responder.resolve("null");
        else
            inv.responder.reject_text(done.error());
        return true;
    }

    Result<void> move(Invocation& inv, std::string_view command, bool constrained) {
        auto position = arg<uint32_t>(inv, command, "position");
        if (position > kLastPosition)
            throw ArgError{"invalid args `position` for command `" + std::string(command) +
                           "`: invalid value: integer `" + std::to_string(position) +
                           "`, expected a position from 0 to 14"};
        std::optional<TrayRect> tray;
        {
            std::lock_guard lk(mutex_);
            tray = tray_;
        }
        if (position >= kFirstTrayPosition && !tray) return err("tray position not set");
        auto& monitors = AppHandle(inv.app).platform().monitors;
        if (!monitors) return err("No displays available");
        auto monitor = platform::primary_monitor(*monitors);
        if (!monitor) return std::move(monitor).take_error();
        WindowState w = inv.window.state();
        // Physical pixels throughout; the window takes a logical position.
        const double mx = monitor->x, my = monitor->y, mw = monitor->width, mh = monitor->height;
        const double ww = w.width, wh = w.height;
        const double left = mx, right = mx + mw - ww, hcenter = mx + (mw - ww) / 2;
        const double top = my, bottom = my + mh - wh, vcenter = my + (mh - wh) / 2;
        double x = 0, y = 0;
        if (position < kFirstTrayPosition) {
            const double xs[] = {left, right, left, right, hcenter, hcenter, left, right, hcenter};
            const double ys[] = {top, top, bottom, bottom, top, bottom, vcenter, vcenter, vcenter};
            x = xs[position];
            y = ys[position];
        } else {
            const TrayRect& t = *tray;
            bool below = position == 10 || position == 12 || position == 14;
            y = below ? t.position.y : t.position.y - wh;
            if (position == 9 || position == 10)
                x = t.position.x;
            else if (position == 11 || position == 12)
                x = t.position.x + t.size.width - ww;
            else
                x = t.position.x + (t.size.width - ww) / 2;
        }
        if (constrained) {
            x = std::max(left, std::min(x, right));
            y = std::max(top, std::min(y, bottom));
        }
        double scale = w.scale_factor > 0 ? w.scale_factor : 1.0;
        return inv.window.set_position(x / scale, y / scale);
    }

    std::mutex mutex_;
    std::optional<TrayRect> tray_;
};

}  // namespace

std::unique_ptr<Plugin> make_positioner_plugin() {
    return std::make_unique<PositionerPlugin>();
}

}  // namespace tw::host
