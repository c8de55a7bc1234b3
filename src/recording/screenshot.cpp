#include "recording/screenshot.hpp"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "recording/file_names.hpp"
#include "recording/png_file.hpp"
#include "recording/screen_crop.hpp"
#include "recording/screen_recorder.hpp"
#include "recording/screen_session.hpp"

namespace tw::recording {

namespace {

std::filesystem::path screenshot_path(const std::filesystem::path& folder,
                                      std::chrono::system_clock::time_point now) {
    return first_free_path(folder, time_stem("screenshot_", now, Clockface::Utc), ".png", 1, path_taken).path;
}

// What the still's handler hands over: the first picture, or why none will come.
struct StillSlot {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Result<Still>> outcome;

    void give(Result<Still> r) {
        {
            std::lock_guard lk(mutex);
            if (outcome) return;
            outcome = std::move(r);
        }
        arrived.notify_all();
    }
};

class StillHandler final : public platform::FrameHandler {
  public:
    StillHandler(std::shared_ptr<StillSlot> slot, std::optional<CropRegion> crop)
        : slot_(std::move(slot)), crop_(crop) {}

    Result<void> on_frame_arrived(platform::CaptureFrame& frame) override {
        const platform::SurfaceView s = frame.surface();
        CropRegion area{true, 0, 0, s.width, s.height};
        if (crop_) {
            if (crop_fit(*crop_, s.width, s.height) != CropFit::Fits) {
                slot_->give(err("the region lies outside the captured display"));
                return {};
            }
            area = *crop_;
        }
        Still still;
        still.width = area.width;
        still.height = area.height;
        still.bgra.resize(size_t{area.width} * area.height * 4);
        for (uint32_t r = 0; r < area.height; ++r)
            std::memcpy(still.bgra.data() + size_t{r} * area.width * 4,
                        s.data + size_t{area.y + r} * s.row_pitch + size_t{area.x} * 4,
                        size_t{area.width} * 4);
        slot_->give(std::move(still));
        return {};
    }

    Result<void> on_closed() override {
        slot_->give(err(kWindowGone));
        return {};
    }

  private:
    std::shared_ptr<StillSlot> slot_;
    std::optional<CropRegion> crop_;
};

Result<platform::CaptureItem> still_item(const ScreenshotDevices& d, const CaptureTarget& target,
                                         std::optional<CropRegion>& crop) {
    if (const auto* w = std::get_if<WindowTarget>(&target)) {
        if (auto ok = measure_capturable_window(*d.windows, w->window); !ok)
            return std::move(ok).take_error();
        return platform::CaptureItem{platform::CaptureItem::Kind::Window, w->window};
    }
    if (const auto* r = std::get_if<RegionTarget>(&target)) {
        auto placed = place_region(*d.monitors, *r, false);
        if (!placed) return std::move(placed).take_error();
        crop = placed->crop;
        return platform::CaptureItem{platform::CaptureItem::Kind::Monitor, placed->monitor};
    }
    auto primary = find_capture_monitor(*d.monitors, std::nullopt);
    if (!primary) return std::move(primary).take_error();
    return platform::CaptureItem{platform::CaptureItem::Kind::Monitor, *primary};
}

}  // namespace

Result<Still> capture_still(platform::ScreenCapture& capture, const platform::CaptureItem& item,
                            const std::optional<CropRegion>& crop, std::chrono::milliseconds wait) {
    auto slot = std::make_shared<StillSlot>();
    platform::CaptureSettings settings;
    settings.item = item;
    settings.border = platform::capture_capabilities(capture.support()).border;
    auto started = capture.start(settings, [slot, crop]() -> Result<std::unique_ptr<platform::FrameHandler>> {
        return std::unique_ptr<platform::FrameHandler>(std::make_unique<StillHandler>(slot, crop));
    });
    if (!started) return std::move(started).take_error();
    {
        std::unique_lock lk(slot->mutex);
        slot->arrived.wait_for(lk, wait, [&] { return slot->outcome.has_value(); });
    }
    (void)started->stop();
    std::lock_guard lk(slot->mutex);
    if (!slot->outcome)
        return err("no picture came from the capture within " + std::to_string(wait.count()) + " ms");
    return std::move(*slot->outcome);
}

Result<std::string> take_screenshot(const ScreenshotDevices& devices, const ScreenRecordingRequest& request,
                                    const std::filesystem::path& folder,
                                    std::chrono::system_clock::time_point now) {
    CaptureTarget target = DisplayTarget{};
    if ((request.mode == "region" && request.rect) || (request.mode == "window" && request.window_id)) {
        auto chosen = choose_target(request, *devices.monitors);
        if (!chosen) return std::move(chosen).take_error();
        target = std::move(*chosen);
    }
    if (std::holds_alternative<DisplayTarget>(target) && devices.screen_copy)
        return take_screenshot(*devices.screen_copy, folder, now);
    std::optional<CropRegion> crop;
    auto item = still_item(devices, target, crop);
    if (!item) return std::move(item).take_error();
    auto still = capture_still(*devices.capture, *item, crop);
    if (!still) return err("Failed to take screenshot: " + still.error());
    const std::filesystem::path path = screenshot_path(folder, now);
    const std::string text = utf8_lossy(path.string());
    if (auto written =
            write_png_rgb(path, still->width, still->height, still->bgra.data(), size_t{still->width} * 4);
        !written)
        return err("Screenshot failed: " + written.error());
    log_line("", "Screenshot saved: " + text);
    return text;
}

Result<std::string> take_screenshot(platform::ScreenCopy& screen_copy, const std::filesystem::path& folder,
                                    std::chrono::system_clock::time_point now) {
    const std::filesystem::path path = screenshot_path(folder, now);
    const std::string text = utf8_lossy(path.string());
    if (auto failed = screen_copy.copy_primary_display(path)) {
        if (failed->not_started) return err("Failed to take screenshot: " + failed->detail);
        return err("Screenshot failed: " + utf8_lossy(failed->detail));
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return err("Screenshot failed: the screen copy ended without writing " + text);
    log_line("", "Screenshot saved: " + text);
    return text;
}

}  // namespace tw::recording
