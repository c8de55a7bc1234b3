#include "recording/screen_session.hpp"

#include <future>
#include <system_error>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "recording/screen_crop.hpp"
#include "recording/screen_log.hpp"
#include "recording/write_failure.hpp"

namespace tw::recording {

namespace fs = std::filesystem;

// The capture's halt flag for a write failure that may come before the capture has started: frames stop as
// soon as both are there.
struct FrameStop {
    void attach(std::shared_ptr<std::atomic<bool>> flag) {
        std::lock_guard lk(mutex);
        halt = std::move(flag);
        if (requested) halt->store(true);
    }
    void request() {
        std::lock_guard lk(mutex);
        requested = true;
        if (halt) halt->store(true);
    }
    std::mutex mutex;
    std::shared_ptr<std::atomic<bool>> halt;
    bool requested = false;
};

struct ActiveCapture {
    fs::path output_path;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::optional<platform::CaptureHandle> capture;
    std::optional<std::thread> mic_thread;
    std::optional<std::thread> audio_thread;
};

namespace {

// The capture item and the encoder's (even) size.
struct Sized {
    platform::CaptureItem item;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The pixel size of a monitor's current resolution, each side from its own reading, width first.
struct ModeSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

Result<ModeSize> mode_size(platform::Monitors& monitors, platform::MonitorHandle monitor) {
    auto w = monitors.resolution(monitor);
    if (!w) return err("monitor width: " + w.error());
    auto h = monitors.resolution(monitor);
    if (!h) return err("monitor height: " + h.error());
    return ModeSize{w->width, h->height};
}

Result<platform::MonitorHandle> primary_monitor_handle(platform::Monitors& monitors) {
    const auto m = monitors.monitor_at(0, 0);
    if (!m) return err(std::string("primary monitor: ") + kMonitorNotFound);
    return *m;
}

// The validity test of a window, its state when it passes: shown (a minimised window counts as shown),
// of another process, its client area readable (a failure without a reason counts as read), neither a child
// nor a tool window.
std::optional<platform::WindowState> valid_window_state(platform::DesktopWindows& w, platform::WindowHandle h) {
    const auto state = w.state(h);
    if (!state || (!state->visible && !state->minimised)) return std::nullopt;
    if (w.process_id(h) == w.current_process_id()) return std::nullopt;
    if (const auto client = w.client_rect(h); !client && client.error().kind != platform::WindowErrorKind::Unexplained)
        return std::nullopt;
    if (state->child || state->tool) return std::nullopt;
    return *state;
}

Result<Sized> size_window(platform::DesktopWindows& windows, platform::WindowHandle h) {
    auto size = measure_capturable_window(windows, h);
    if (!size) return std::move(size).take_error();
    return Sized{{platform::CaptureItem::Kind::Window, h}, even(size->width), even(size->height)};
}

Result<Sized> size_display(platform::Monitors& monitors) {
    auto monitor = primary_monitor_handle(monitors);
    if (!monitor) return std::move(monitor).take_error();
    auto size = mode_size(monitors, *monitor);
    if (!size) return std::move(size).take_error();
    return Sized{{platform::CaptureItem::Kind::Monitor, *monitor}, even(size->width), even(size->height)};
}

// The microphone probe: usable with the default configuration's rate when its format is f32 or i16.
struct MicProbe {
    bool usable = false;
    uint32_t rate = 0;
};

MicProbe probe_microphone(platform::AudioHost* host) {
    if (!host) return {};
    const auto device = host->default_input_device();
    if (!device) return {};
    const auto config = device->default_input_config();
    if (!config) return {};
    if (config->format == platform::SampleFormat::F32 || config->format == platform::SampleFormat::I16)
        return {true, config->sample_rate};
    log_screen("unsupported mic format " + std::string(platform::sample_format_name(config->format)));
    return {};
}

void disable_crop(CropSlot& crop) {
    if (auto c = crop.lock()) (*c)->enabled = false;
}

}  // namespace

Result<WindowSize> measure_capturable_window(platform::DesktopWindows& windows, platform::WindowHandle h) {
    const auto state = valid_window_state(windows, h);
    if (!state) return err(kWindowGone);
    // A minimised window shows nothing to capture, whatever size its rectangle still has.
    if (state->minimised) return err(kWindowTooSmall);
    // Width and height come from two separate reads of the rectangle, width first.
    const auto for_width = windows.window_rect(h);
    if (!for_width) return err("window width: " + for_width.error().message);
    const auto for_height = windows.window_rect(h);
    if (!for_height) return err("window height: " + for_height.error().message);
    const int64_t width = int64_t{for_width->right} - for_width->left;
    const int64_t height = int64_t{for_height->bottom} - for_height->top;
    if (width < kMinWindowSide || height < kMinWindowSide) return err(kWindowTooSmall);
    return WindowSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

Result<platform::MonitorHandle> find_capture_monitor(platform::Monitors& monitors,
                                                     const std::optional<std::string>& name) {
    if (name) {
        if (auto handles = monitors.handles()) {
            for (const auto h : *handles) {
                const auto display = monitors.display(h);
                if (display && display->device_name == *name) return h;
            }
        }
        log_screen("monitor " + *name + " not found \u2014 using primary");
    }
    return primary_monitor_handle(monitors);
}

Result<PlacedRegion> place_region(platform::Monitors& monitors, const RegionTarget& region, bool even_size) {
    auto monitor = find_capture_monitor(monitors, region.monitor_name);
    if (!monitor) return std::move(monitor).take_error();
    auto size = mode_size(monitors, *monitor);
    if (!size) return std::move(size).take_error();
    auto clamped = clamp_region(region, size->width, size->height, even_size);
    if (!clamped) return std::move(clamped).take_error();
    return PlacedRegion{*monitor, *clamped};
}

// ---- The frame handler ------------------------------------------------------------------------------------

ScreenFrameHandler::ScreenFrameHandler(std::shared_ptr<CropSlot> crop, std::shared_ptr<EncoderSlot> encoder,
                                       std::shared_ptr<VideoStart> video_start, std::shared_ptr<platform::Clock> clock,
                                       std::shared_ptr<std::atomic<uint64_t>> frames_dropped)
    : crop_(std::move(crop)),
      encoder_(std::move(encoder)),
      video_start_(std::move(video_start)),
      clock_(clock ? std::move(clock) : platform::system_clock()),
      frames_dropped_(std::move(frames_dropped)) {}

Result<void> ScreenFrameHandler::on_frame_arrived(platform::CaptureFrame& frame) {
    if (video_start_) video_start_->note_frame(frame.system_relative_time(), *clock_);
    CropRegion crop;  // disabled when its lock is poisoned
    if (auto c = crop_->lock()) crop = **c;
    auto slot = encoder_->lock();
    if (!slot || !**slot) return {};  // no encoder: the frame is dropped
    platform::MediaEncoder& encoder = ***slot;
    Result<void> handled;
    if (!crop.enabled) {
        if (auto sent = encoder.send_frame(frame); !sent) log_screen("send_frame failed: " + sent.error());
    } else {
        handled = crop_and_send(frame, crop, encoder);
    }
    if (frames_dropped_) frames_dropped_->store(encoder.stats().frames_dropped);
    return handled;
}

Result<void> ScreenFrameHandler::crop_and_send(platform::CaptureFrame& frame, const CropRegion& crop,
                                               platform::MediaEncoder& encoder) {
    // A frame whose time cannot be read goes out without one: the encoder gives it the last good time, so the
    // stream's times never go backwards.
    const std::optional<int64_t> time = frame.system_relative_time();
    switch (crop_fit(crop, frame.width(), frame.height())) {
        case CropFit::Outside: return {};  // the region does not fit into this frame: dropped
        case CropFit::Invalid: return err(kInvalidCropSize);
        case CropFit::Fits: break;
    }
    platform::TextureDesc desc;
    desc.width = crop.width;
    desc.height = crop.height;
    desc.format = frame.format();
    desc.usage = platform::TextureUsage::Staging;
    desc.cpu_access_flags = platform::kCpuAccessRead | platform::kCpuAccessWrite;
    auto staging = frame.device().create_texture_2d(desc);
    if (!staging) return std::move(staging).take_error();
    const platform::TextureBox box{crop.x, crop.y, 0, crop.x + crop.width, crop.y + crop.height, 1};
    auto& context = frame.context();
    context.copy_subresource_region(**staging, 0, 0, 0, 0, frame.texture(), 0, &box);
    auto mapped = context.map(**staging, 0, platform::MapType::ReadWrite, 0);
    if (!mapped) return std::move(mapped).take_error();
    const auto* data = reinterpret_cast<const uint8_t*>(mapped->data);
    copy_rows_bottom_up({data, size_t{mapped->row_pitch} * crop.height}, mapped->row_pitch, crop.width, crop.height,
                        crop_buffer_);
    context.unmap(**staging, 0);
    staging->reset();
    if (auto sent = encoder.send_frame_buffer(std::as_bytes(std::span(crop_buffer_)), time); !sent)
        log_screen("send_frame_buffer failed: " + sent.error());
    return {};
}

// ---- The session ------------------------------------------------------------------------------------------

ScreenSession::ScreenSession()
    : active_(std::make_unique<Poisonable<std::optional<ActiveCapture>>>()),
      crop_(std::make_shared<CropSlot>()),
      encoder_(std::make_shared<EncoderSlot>()),
      mic_buffer_(std::make_shared<ScreenMicBuffer>()),
      video_start_(std::make_shared<VideoStart>()),
      failure_(std::make_shared<WriteFailureCell>()),
      frames_dropped_(std::make_shared<std::atomic<uint64_t>>(0)) {}

ScreenSession::~ScreenSession() {
    // A session still running when the process's recorder goes away is stopped, so no thread outlives it.
    if (running()) (void)stop();
}

bool ScreenSession::running() {
    auto a = active_->lock();
    return a && (*a)->has_value();
}

Result<void> ScreenSession::start(const fs::path& output, const CaptureTarget& target, const ScreenDevices& devices) {
    auto active = active_->lock();
    if (!active) return std::move(active).take_error();
    if ((*active)->has_value()) return err("Already recording");
    failure_->clear();
    frames_dropped_->store(0);
    {
        auto c = crop_->lock();
        if (!c) return std::move(c).take_error();
        (*c)->enabled = false;
    }
    {
        auto e = encoder_->lock();
        if (!e) return std::move(e).take_error();
        (*e)->reset();
    }
    if (auto q = mic_buffer_->lock()) **q = ScreenMicQueue{};
    video_start_->reset();
    auto clock = devices.clock ? devices.clock : platform::system_clock();

    const MicProbe mic = probe_microphone(devices.audio.get());
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto frame_stop = std::make_shared<FrameStop>();

    Result<Sized> sized = err("");
    if (const auto* w = std::get_if<WindowTarget>(&target)) {
        sized = size_window(*devices.windows, w->window);
    } else if (std::holds_alternative<DisplayTarget>(target)) {
        sized = size_display(*devices.monitors);
    } else {
        auto placed = place_region(*devices.monitors, std::get<RegionTarget>(target), true);
        if (!placed) return std::move(placed).take_error();
        auto c = crop_->lock();
        if (!c) return std::move(c).take_error();
        **c = placed->crop;
        sized = Sized{
            {platform::CaptureItem::Kind::Monitor, placed->monitor}, placed->crop.width, placed->crop.height};
    }
    if (!sized) return std::move(sized).take_error();

    // The microphone plays before the capture starts, so that the track holds the sound from the first
    // picture on (at most kMicPlayWait is waited for it).
    std::optional<std::thread> mic_thread;
    if (mic.usable) {
        auto playing = std::make_shared<std::promise<void>>();
        auto played = playing->get_future();
        mic_thread.emplace([audio = devices.audio, buffer = mic_buffer_, stop_flag, rate = mic.rate, clock, playing] {
            run_screen_mic_stream(*audio, *stop_flag, rate, *buffer, *clock, [&playing] { playing->set_value(); });
        });
        if (played.wait_for(kMicPlayWait) != std::future_status::ready)
            log_screen("the microphone does not play after " + std::to_string(kMicPlayWait.count()) + " ms");
    }
    auto end_mic = [&] {
        if (!mic_thread) return;
        stop_flag->store(true);
        mic_thread->join();
    };

    // The encoder (this creates the file), stored before the capture starts so that the first frame finds it.
    auto capture = [&]() -> Result<platform::CaptureHandle> {
        if (!devices.encoders || !devices.capture) return err("Couldn't start screen capture: " + std::string(platform::kFailedToInitializeWinrt));
        auto encoder = devices.encoders->create(platform::screen_video_settings(sized->width, sized->height),
                                                platform::screen_audio_settings(mic.usable, mic.rate),
                                                platform::ContainerFormat::Mpeg4, output);
        if (!encoder) return err("encoder: " + encoder.error());
        // A file that cannot be written stops the recording by itself: the audio threads end, frames stop,
        // and the stop that follows reports it.
        (*encoder)->on_write_failure(
            [failure = failure_, stop_flag, frame_stop, output](const std::string& reason) {
                const std::string text = write_failure_text(output, reason);
                log_screen(text);
                failure->set(text);
                stop_flag->store(true);
                frame_stop->request();
            });
        {
            auto e = encoder_->lock();
            if (!e) return std::move(e).take_error();
            **e = std::move(*encoder);
        }
        const auto caps = platform::capture_capabilities(devices.capture->support());
        platform::CaptureSettings settings;
        settings.item = sized->item;
        settings.cursor = caps.cursor;
        settings.border = caps.border;
        auto started = devices.capture->start(
            settings, [crop = crop_, enc = encoder_, video = video_start_, clock, dropped = frames_dropped_]() {
                return Result<std::unique_ptr<platform::FrameHandler>>(
                    std::make_unique<ScreenFrameHandler>(crop, enc, video, clock, dropped));
            });
        if (!started) return err("Couldn't start screen capture: " + started.error());
        frame_stop->attach(started->halt_flag());
        return std::move(*started);
    }();

    if (!capture) {
        end_mic();
        if (auto e = encoder_->lock()) {
            if (auto left = std::move(**e)) (void)left->finish();
        }
        std::error_code ec;
        fs::remove(output, ec);
        disable_crop(*crop_);
        return std::move(capture).take_error();
    }

    ActiveCapture session{output, stop_flag, std::move(*capture), std::move(mic_thread), std::nullopt};
    if (mic.usable) {
        auto buffer = mic_buffer_;
        const uint32_t rate = mic.rate;
        session.audio_thread.emplace([clock, buffer, stop_flag, rate, encoder = encoder_, video = video_start_] {
            run_screen_audio_sender(
                *clock, rate, *stop_flag, *buffer,
                [&encoder](std::span<const uint8_t> bytes) {
                    auto slot = encoder->lock();
                    if (!slot || !**slot) return Result<void>();  // skipped; the frames count as sent
                    return (**slot)->send_audio_buffer(std::as_bytes(bytes));
                },
                video.get());
        });
    } else {
        log_screen("no usable microphone \u2014 recording video only");
    }
    **active = std::move(session);
    return {};
}

Result<fs::path> ScreenSession::stop() {
    ActiveCapture session;
    {
        auto active = active_->lock();
        if (!active) return std::move(active).take_error();
        if (!(*active)->has_value()) return err("Not recording");
        session = std::move(***active);
        (*active)->reset();
    }
    session.stop_flag->store(true);
    if (session.mic_thread) session.mic_thread->join();
    if (session.audio_thread) session.audio_thread->join();
    if (session.capture) {
        if (auto stopped = session.capture->stop(); !stopped) log_screen("capture stop failed: " + stopped.error());
    }
    std::unique_ptr<platform::MediaEncoder> encoder;
    if (auto e = encoder_->lock()) encoder = std::move(**e);
    if (!encoder) return err(kEncoderWentAway);
    if (auto finished = encoder->finish(); !finished)
        return err("Failed to finalize the recording: " + finished.error());
    encoder.reset();
    disable_crop(*crop_);
    return session.output_path;
}

}  // namespace tw::recording
