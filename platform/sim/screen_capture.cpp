#include "sim/screen_capture.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/memory_frames.hpp"
#include "sim/frame_pattern.hpp"
#include "sim/hresult.hpp"
#include "sim/windows.hpp"
#include "sim/monitors.hpp"

namespace tw::platform::sim {

namespace {

constexpr uint32_t kInvalidArg = 0x80070057;
constexpr const char* kInvalidArgMessage = "The parameter is incorrect.";

// Every simulated texture pads its rows as a graphics driver may.
MemoryDevice sim_device(std::optional<std::string> staging_fails) {
    return MemoryDevice(sim_row_pitch, std::move(staging_fails));
}

TextureDesc texture_desc(uint32_t w, uint32_t h) {
    TextureDesc d;
    d.width = w;
    d.height = h;
    return d;
}

}  // namespace

uint32_t sim_row_pitch(uint32_t width) { return (width * 4 + 1 + 255) / 256 * 256; }

struct SimMemoryFrame::Impl {
    Impl(uint32_t w, uint32_t h, std::optional<std::string> fails)
        : texture(texture_desc(w, h), sim_row_pitch(w)), device(sim_device(std::move(fails))) {}
    MemoryTexture texture;
    MemoryDevice device;
    std::optional<int64_t> time;
};

SimMemoryFrame::SimMemoryFrame(uint32_t width, uint32_t height, std::optional<std::string> staging_fails)
    : impl_(std::make_unique<Impl>(width, height, std::move(staging_fails))) {}
SimMemoryFrame::~SimMemoryFrame() = default;
uint32_t SimMemoryFrame::width() const {
    return impl_->texture.desc().width;
}
uint32_t SimMemoryFrame::height() const {
    return impl_->texture.desc().height;
}
PixelFormat SimMemoryFrame::format() const {
    return impl_->texture.desc().format;
}
uint32_t SimMemoryFrame::row_pitch() const {
    return impl_->texture.row_pitch();
}
std::optional<int64_t> SimMemoryFrame::system_relative_time() const { return impl_->time; }
Texture2D& SimMemoryFrame::texture() { return impl_->texture; }
GraphicsDevice& SimMemoryFrame::device() { return impl_->device; }
GraphicsContext& SimMemoryFrame::context() { return impl_->device; }
SurfaceView SimMemoryFrame::surface() const {
    return SurfaceView{impl_->texture.data(), width(), height(), row_pitch(), format()};
}
std::byte* SimMemoryFrame::pixels() {
    return impl_->texture.data();
}
void SimMemoryFrame::paint(uint32_t colour, uint32_t counter) {
    fill_rect(pixels(), width(), height(), row_pitch(), 0, 0, width(), height(), colour);
    paint_counter(pixels(), width(), height(), row_pitch(), counter);
}
void SimMemoryFrame::set_time(std::optional<int64_t> time_100ns) { impl_->time = time_100ns; }
void SimMemoryFrame::set_format(PixelFormat format) {
    impl_->texture.set_format(format);
}

// The system's side of the simulated captures: the steps, the sessions and their frame threads.
class SimCaptureSystem : public CaptureSystem, public std::enable_shared_from_this<SimCaptureSystem> {
public:
    explicit SimCaptureSystem(SimCaptureConfig c) : config_(std::move(c)) {}

    void attach(std::shared_ptr<SimMonitors> monitors, std::shared_ptr<SimWindows> windows) {
        std::lock_guard lk(mutex_);
        monitors_ = std::move(monitors);
        windows_ = std::move(windows);
    }
    std::pair<std::shared_ptr<SimMonitors>, std::shared_ptr<SimWindows>> desktop() {
        std::lock_guard lk(mutex_);
        return {monitors_, windows_};
    }

    SimCaptureConfig config() {
        std::lock_guard lk(mutex_);
        return config_;
    }
    void set_config(SimCaptureConfig c) {
        std::lock_guard lk(mutex_);
        config_ = std::move(c);
    }

    bool fails(const char* step) {
        std::lock_guard lk(mutex_);
        return config_.fail_step == step;
    }
    std::string detail() {
        std::lock_guard lk(mutex_);
        return config_.fail_detail;
    }

    Result<void> initialize_runtime() override {
        if (fails("runtime")) return err(kFailedToInitializeWinrt);
        return {};
    }
    Result<void> create_dispatcher_queue() override {
        if (fails("dispatcher_queue")) return err(kFailedToCreateDispatcherQueue);
        return {};
    }
    Result<void> shut_down_dispatcher_queue() override {
        if (fails("shutdown")) return err(kFailedToShutDownDispatcherQueue);
        return {};
    }
    void uninitialize_runtime() override {}
    // The simulated capture thread stands for one that waits for its stop in a message loop: it takes the stop
    // only once its message queue exists, which comes after the configured delay, or never.
    std::optional<std::chrono::milliseconds> stop_listen_delay() override {
        std::lock_guard lk(mutex_);
        if (!config_.message_queue_delay_ms) return std::nullopt;
        return std::chrono::milliseconds(*config_.message_queue_delay_ms);
    }
    std::string stop_not_taken(std::chrono::milliseconds waited) override {
        return "Failed to post the quit message: the capture thread got no message queue within " +
               std::to_string(waited.count()) + " ms";
    }

    Result<std::unique_ptr<CaptureSession>> start_session(const CaptureSettings& settings, FrameCallback on_frame,
                                                          ClosedCallback on_closed) override;

    // What the item looks like now: its size and its pixels; none when the item is gone; a zero size while it
    // shows nothing (a minimised window).
    struct Look {
        uint32_t width = 0, height = 0;
    };
    std::optional<Look> look(const CaptureItem& item);
    void render(const CaptureItem& item, MemoryTexture& texture, uint32_t counter);

    std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<SimMonitors> monitors_;
    std::shared_ptr<SimWindows> windows_;
    SimCaptureConfig config_;
    uint64_t frames_delivered_ = 0;
    uint64_t frames_requested_ = 0;  // manual pacing: frames every session may deliver in all
    size_t running_ = 0;
    std::optional<CaptureSettings> last_settings_;
    std::optional<int64_t> first_frame_time_;  // of the last capture started
};

namespace {

class SimSession : public CaptureSession {
public:
  SimSession(std::shared_ptr<SimCaptureSystem> system, CaptureItem item, FrameCallback on_frame,
             ClosedCallback on_closed, SimCaptureConfig config)
      : system_(std::move(system)),
        item_(item),
        config_(std::move(config)),
        device_(sim_device(config_.staging_fails)) {
      {
          std::lock_guard lk(system_->mutex_);
          ++system_->running_;
          requested_base_ = system_->frames_requested_;
      }
      thread_ = std::thread([this, on_frame = std::move(on_frame), on_closed = std::move(on_closed)] {
          run(on_frame, on_closed);
      });
  }

    ~SimSession() override {
        {
            std::lock_guard lk(system_->mutex_);
            stopping_ = true;
        }
        system_->cv_.notify_all();
        thread_.join();
        std::lock_guard lk(system_->mutex_);
        --system_->running_;
        system_->cv_.notify_all();
    }

private:
    void run(const FrameCallback& on_frame, const ClosedCallback& on_closed) {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const uint32_t rate = std::max<uint32_t>(config_.frame_rate, 1);
        const int64_t base_time = monotonic_100ns();
        const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
        for (uint32_t n = 0;; ++n) {
            {
                std::unique_lock lk(system_->mutex_);
                if (config_.manual_pacing) {
                    system_->cv_.wait(lk, [&] { return stopping_ || system_->frames_requested_ > requested_base_ + n; });
                } else {
                    // A frame slot missed by more than two periods (a stalled handler) is skipped, as the
                    // compositor would: frames keep their place on the 1/rate grid.
                    auto late = clock::now() - (start + n * period);
                    if (late > 2 * period) n = static_cast<uint32_t>((clock::now() - start) / period);
                    system_->cv_.wait_until(lk, start + n * period, [&] { return stopping_; });
                }
                if (stopping_) return;
            }
            auto look = system_->look(item_);
            if (!look) {
                on_closed();
                return;
            }
            if (look->width == 0 || look->height == 0) {
                count_delivered();
                continue;
            }
            if (!texture_ || texture_->desc().width != look->width || texture_->desc().height != look->height)
                texture_ = std::make_unique<MemoryTexture>(texture_desc(look->width, look->height),
                                                           sim_row_pitch(look->width));
            system_->render(item_, *texture_, n);
            std::optional<int64_t> time;
            if (!config_.timeless_frames.count(n))
                time = base_time + int64_t{n} * 10'000'000 / rate;
            if (delivered_ == 0) {
                std::lock_guard lk(system_->mutex_);
                system_->first_frame_time_ = time;
            }
            MemoryFrame frame(*texture_, device_, time);
            on_frame(frame);
            count_delivered();
        }
    }

    void count_delivered() {
        {
            std::lock_guard lk(system_->mutex_);
            ++system_->frames_delivered_;
            ++delivered_;
        }
        system_->cv_.notify_all();
    }

    std::shared_ptr<SimCaptureSystem> system_;
    CaptureItem item_;
    SimCaptureConfig config_;
    MemoryDevice device_;
    std::unique_ptr<MemoryTexture> texture_;
    uint64_t requested_base_ = 0;
    uint64_t delivered_ = 0;
    bool stopping_ = false;  // under the system's mutex
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<CaptureSession>> SimCaptureSystem::start_session(const CaptureSettings& settings,
                                                                        FrameCallback on_frame,
                                                                        ClosedCallback on_closed) {
    auto c = config();
    {
        std::lock_guard lk(mutex_);
        last_settings_ = settings;
    }
    if (c.fail_step == "item" || !look(settings.item)) return err(kFailedToConvertItem);
    if (c.fail_step == "device") return err(kDirectXErrorPrefix + c.fail_detail);
    if (c.fail_step == "frame_pool") return err(kGraphicsCaptureErrorPrefix + c.fail_detail);
    if (settings.pixel_format != PixelFormat::Bgra8)
        return err(std::string(kGraphicsCaptureErrorPrefix) + hresult_text(kInvalidArg, kInvalidArgMessage));
    bool contract = !c.queries_fail && c.api_contract >= 8 && c.supported;
    if (settings.cursor != CursorSetting::SystemDefault && !(contract && c.cursor_property))
        return err(kCursorToggleUnsupported);
    if (settings.border != BorderSetting::SystemDefault && !(contract && c.border_property))
        return err(kBorderToggleUnsupported);
    if (c.fail_step == "session") return err(kGraphicsCaptureErrorPrefix + c.fail_detail);
    return std::unique_ptr<CaptureSession>(
        std::make_unique<SimSession>(shared_from_this(), settings.item, std::move(on_frame), std::move(on_closed), c));
}

std::optional<SimCaptureSystem::Look> SimCaptureSystem::look(const CaptureItem& item) {
    auto [monitors_, windows_] = desktop();
    if (!monitors_ || !windows_) return std::nullopt;
    if (item.kind == CaptureItem::Kind::Monitor) {
        auto m = monitors_->monitor(item.handle);
        if (!m) return std::nullopt;
        return Look{m->width, m->height};
    }
    auto w = windows_->window(item.handle);
    if (!w) return std::nullopt;
    if (w->minimised || !w->visible) return Look{};
    return Look{static_cast<uint32_t>(std::max(0, w->rect.right - w->rect.left)),
                static_cast<uint32_t>(std::max(0, w->rect.bottom - w->rect.top))};
}

void SimCaptureSystem::render(const CaptureItem& item, MemoryTexture& t, uint32_t counter) {
    auto [monitors_, windows_] = desktop();
    if (!monitors_ || !windows_) return;
    const uint32_t w = t.desc().width, h = t.desc().height, pitch = t.row_pitch();
    std::byte* data = t.data();
    if (item.kind == CaptureItem::Kind::Monitor) {
        auto m = monitors_->monitor(item.handle);
        fill_rect(data, w, h, pitch, 0, 0, w, h, monitors_->colour(item.handle));
        // The windows on this monitor, back to front.
        auto order = windows_->z_order();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            auto win = windows_->window(*it);
            if (!win || !win->visible || win->minimised || !m) continue;
            fill_rect(data, w, h, pitch, int64_t{win->rect.left} - m->x, int64_t{win->rect.top} - m->y,
                      int64_t{win->rect.right} - m->x, int64_t{win->rect.bottom} - m->y,
                      win->colour.value_or(window_colour(*it)));
        }
    } else {
        auto win = windows_->window(item.handle);
        fill_rect(data, w, h, pitch, 0, 0, w, h,
                  win && win->colour ? *win->colour : window_colour(item.handle));
    }
    paint_counter(data, w, h, pitch, counter);
}

SimScreenCapture::SimScreenCapture(SimCaptureConfig config)
    : system_(std::make_shared<SimCaptureSystem>(std::move(config))) {}

void SimScreenCapture::attach(std::shared_ptr<SimMonitors> monitors, std::shared_ptr<SimWindows> windows) {
    system_->attach(std::move(monitors), std::move(windows));
}

SimScreenCapture::~SimScreenCapture() = default;

Result<bool> SimScreenCapture::is_property_present(std::string_view type_name, std::string_view property) {
    auto c = system_->config();
    if (c.queries_fail) return err(hresult_text(0x80004005, "Unspecified error"));
    if (type_name != kCaptureSessionType) return false;
    if (property == "IsCursorCaptureEnabled") return c.cursor_property;
    if (property == "IsBorderRequired") return c.border_property;
    return false;
}

Result<bool> SimScreenCapture::is_api_contract_present(std::string_view contract, uint16_t major) {
    auto c = system_->config();
    if (c.queries_fail) return err(hresult_text(0x80004005, "Unspecified error"));
    return contract == kUniversalApiContract && major <= c.api_contract;
}

Result<bool> SimScreenCapture::is_capture_supported() {
    auto c = system_->config();
    if (c.queries_fail) return err(hresult_text(0x80004005, "Unspecified error"));
    return c.supported;
}

Result<CaptureHandle> SimScreenCapture::start(const CaptureSettings& settings, FrameHandlerFactory make_handler) {
    CaptureLayer layer(system_, nullptr, CaptureLayerOptions{std::chrono::milliseconds(system_->config().quit_wait_ms)});
    return layer.start(settings, std::move(make_handler));
}

SimCaptureConfig SimScreenCapture::config() { return system_->config(); }
void SimScreenCapture::set_config(SimCaptureConfig config) { system_->set_config(std::move(config)); }

bool SimScreenCapture::deliver_frames(uint32_t n) {
    std::unique_lock lk(system_->mutex_);
    if (system_->running_ == 0) return false;
    uint64_t target = system_->frames_delivered_ + uint64_t{n} * system_->running_;
    system_->frames_requested_ += n;
    system_->cv_.notify_all();
    return system_->cv_.wait_for(lk, std::chrono::seconds(30),
                                 [&] { return system_->frames_delivered_ >= target || system_->running_ == 0; }) &&
           system_->frames_delivered_ >= target;
}

uint64_t SimScreenCapture::frames_delivered() {
    std::lock_guard lk(system_->mutex_);
    return system_->frames_delivered_;
}

size_t SimScreenCapture::running_captures() {
    std::lock_guard lk(system_->mutex_);
    return system_->running_;
}

std::optional<int64_t> SimScreenCapture::first_frame_time() {
    std::lock_guard lk(system_->mutex_);
    return system_->first_frame_time_;
}

std::optional<CaptureSettings> SimScreenCapture::last_settings() {
    std::lock_guard lk(system_->mutex_);
    return system_->last_settings_;
}

}  // namespace tw::platform::sim
