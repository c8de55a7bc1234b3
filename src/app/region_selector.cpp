#include "app/region_selector.hpp"

#include <chrono>
#include <optional>

namespace tw::app::commands {

namespace {

constexpr auto kShowDelay = std::chrono::milliseconds(80);

host::WindowOptions selector_options(const recording::DisplayInfo& display) {
    host::WindowOptions o;
    o.label = kRegionSelectorLabel;
    o.url = "index.html";
    o.title = "Select region";
    o.skip_taskbar = true;
    o.resizable = false;
    o.visible = false;
    o.transparent = true;
    o.decorations = false;
    o.always_on_top = true;
    o.x = display.x;
    o.y = display.y;
    o.width = display.width;
    o.height = display.height;
    o.initialization_scripts.push_back(region_selector_hash_script(display));
    return o;
}

// The display of that index, else the primary one, else the first of a second listing.
Result<recording::DisplayInfo> choose_display(platform::Monitors& monitors, std::optional<uint64_t> index) {
    auto displays = recording::list_displays(monitors);
    if (!displays) return std::move(displays).take_error();
    for (const auto& d : *displays)
        if (index ? d.index == *index : d.isPrimary) return d;
    auto again = recording::list_displays(monitors);
    if (!again || again->empty()) return err("No displays available");
    return again->front();
}

}  // namespace

std::string region_selector_hash_script(const recording::DisplayInfo& display) {
    return "window.location.hash = '#region-selector?dx=" + std::to_string(display.x) +
           "&dy=" + std::to_string(display.y) + "&dw=" + std::to_string(display.width) +
           "&dh=" + std::to_string(display.height) + "';";
}

host::Task open_region_selector(host::Invocation inv) {
    std::optional<uint64_t> index;
    try {
        index = host::arg<std::optional<uint64_t>>(inv, inv.cmd, "displayIndex");
    } catch (const host::ArgError& e) {
        inv.responder.reject_text(e.text);
        co_return;
    }
    host::AppHandle app = inv.handle();
    if (auto open = app.get_window(kRegionSelectorLabel)) {
        (void)open->show();
        (void)open->set_focus();
        inv.responder.resolve("null");
        co_return;
    }
    auto display = choose_display(*app.platform().monitors, index);
    if (!display) {
        inv.responder.reject_text(display.error());
        co_return;
    }
    auto window = app.create_window(selector_options(*display));
    if (!window) {
        inv.responder.reject_text("Failed to create region selector window: " + window.error());
        co_return;
    }
    co_await app.runtime().sleep_for(kShowDelay);
    if (auto shown = window->show(); !shown) {
        inv.responder.reject_text(shown.error());
        co_return;
    }
    if (auto focused = window->set_focus(); !focused) {
        inv.responder.reject_text(focused.error());
        co_return;
    }
    inv.responder.resolve("null");
}

Result<void> close_region_selector(const Call& c) {
    auto window = c.app().get_window(kRegionSelectorLabel);
    if (!window) return {};
    return window->request_close();
}

}  // namespace tw::app::commands
