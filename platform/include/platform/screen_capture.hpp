// The screen and window capture layer: capture capabilities, the capture of one window or one monitor on a
// capture thread of its own, the frames it delivers (size, pixel format, row pitch, system-relative time) and the
// staging copy through which a frame handler reads a part of a frame back.
//
// A capture thread sets the backend's capture up (its runtime, the item, its device and frame pool, the
// session), hands back the capture's halt flag and then its frame handler object, and waits for its stop.
// Frames arrive on a thread of the backend and go to the frame handler, one at a time, behind the layer's lock
// around the handler. A handler error ends the capture: the layer sets the halt flag, asks the capture thread to
// stop and keeps the error, which the stop then reports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

// ---- Capture capabilities ---------------------------------------------------------------------------------

// The questions the capability probe asks of the running system (the metadata API and the session's own
// support query). Each may fail; a failure counts as "no".
class CaptureSupport {
public:
    virtual ~CaptureSupport() = default;
    // ApiInformation.IsPropertyPresent(type_name, property).
    virtual Result<bool> is_property_present(std::string_view type_name, std::string_view property) = 0;
    // ApiInformation.IsApiContractPresent(contract, major).
    virtual Result<bool> is_api_contract_present(std::string_view contract, uint16_t major) = 0;
    // GraphicsCaptureSession.IsSupported().
    virtual Result<bool> is_capture_supported() = 0;
};

inline constexpr const char* kCaptureSessionType = "Windows.Graphics.Capture.GraphicsCaptureSession";
inline constexpr const char* kUniversalApiContract = "Windows.Foundation.UniversalApiContract";

enum class CursorSetting { SystemDefault, WithCursor };
enum class BorderSetting { SystemDefault, WithoutBorder };

struct CaptureCapabilities {
    CursorSetting cursor = CursorSetting::SystemDefault;
    BorderSetting border = BorderSetting::SystemDefault;
    bool operator==(const CaptureCapabilities&) const = default;
};

// Cursor capture is switchable when the session type has the property "IsCursorCaptureEnabled", the universal
// API contract 8 is present and capture is supported (asked in that order, the first "no" ends the questions);
// the border likewise with "IsBorderRequired". Never fails.
CaptureCapabilities capture_capabilities(CaptureSupport& support);

// The texts with which the layer refuses a setting the running system cannot switch.
inline constexpr const char* kCursorToggleUnsupported =
    "Toggling cursor capture is not supported by the Graphics Capture API on this platform.";
inline constexpr const char* kBorderToggleUnsupported =
    "Toggling the capture border is not supported by the Graphics Capture API on this platform.";

// ---- Capture settings -------------------------------------------------------------------------------------

// A window handle or a monitor handle; both are the system's handle values.
struct CaptureItem {
    enum class Kind { Window, Monitor };
    Kind kind = Kind::Monitor;
    int64_t handle = 0;
    bool operator==(const CaptureItem&) const = default;
};

// DXGI_FORMAT_B8G8R8A8_UNORM: bytes blue, green, red, alpha.
enum class PixelFormat : uint32_t { Bgra8 = 87 };

enum class SystemDefault { SystemDefault };

struct CaptureSettings {
    CaptureItem item;
    CursorSetting cursor = CursorSetting::SystemDefault;
    BorderSetting border = BorderSetting::SystemDefault;
    SystemDefault secondary_windows = SystemDefault::SystemDefault;
    SystemDefault minimum_update_interval = SystemDefault::SystemDefault;
    SystemDefault dirty_region = SystemDefault::SystemDefault;
    PixelFormat pixel_format = PixelFormat::Bgra8;
};

// ---- Textures, the device and its immediate context ------------------------------------------------------

enum class TextureUsage : uint32_t { Default = 0, Immutable = 1, Dynamic = 2, Staging = 3 };
inline constexpr uint32_t kCpuAccessWrite = 0x10000;  // D3D11_CPU_ACCESS_WRITE
inline constexpr uint32_t kCpuAccessRead = 0x20000;   // D3D11_CPU_ACCESS_READ
enum class MapType : uint32_t { Read = 1, Write = 2, ReadWrite = 3, WriteDiscard = 4, WriteNoOverwrite = 5 };

struct TextureDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mip_levels = 1;
    uint32_t array_size = 1;
    PixelFormat format = PixelFormat::Bgra8;
    uint32_t sample_count = 1;
    uint32_t sample_quality = 0;
    TextureUsage usage = TextureUsage::Default;
    uint32_t bind_flags = 0;
    uint32_t cpu_access_flags = 0;
    uint32_t misc_flags = 0;
    bool operator==(const TextureDesc&) const = default;
};

// A region of a texture; right, bottom and back are exclusive.
struct TextureBox {
    uint32_t left = 0, top = 0, front = 0;
    uint32_t right = 0, bottom = 0, back = 1;
};

// A mapped subresource: `data` holds `row_pitch` bytes per row (at least width × 4, often more) for every row
// of the texture; valid until the texture is unmapped.
struct MappedSubresource {
    std::byte* data = nullptr;
    uint32_t row_pitch = 0;
    uint32_t depth_pitch = 0;
};

class Texture2D {
public:
    virtual ~Texture2D() = default;
    virtual TextureDesc desc() const = 0;
};

// The device that owns a frame's texture. Failures are the system's texts ("... (0x887A0005)").
class GraphicsDevice {
public:
    virtual ~GraphicsDevice() = default;
    // CreateTexture2D without initial data.
    virtual Result<std::shared_ptr<Texture2D>> create_texture_2d(const TextureDesc& desc) = 0;
};

// The device's immediate context.
class GraphicsContext {
public:
    virtual ~GraphicsContext() = default;
    // CopySubresourceRegion: the box of `src` (the whole texture when `box` is null) to (dst_x, dst_y, dst_z)
    // of `dst`; a box that does not fit either texture copies nothing, as the system does.
    virtual void copy_subresource_region(Texture2D& dst, uint32_t dst_subresource, uint32_t dst_x, uint32_t dst_y,
                                         uint32_t dst_z, Texture2D& src, uint32_t src_subresource,
                                         const TextureBox* box) = 0;
    virtual Result<MappedSubresource> map(Texture2D& texture, uint32_t subresource, MapType type,
                                          uint32_t flags) = 0;
    virtual void unmap(Texture2D& texture, uint32_t subresource) = 0;
};

// ---- Frames -----------------------------------------------------------------------------------------------

// The pixels of a frame's surface as the encoder reads them: `height` rows of `row_pitch` bytes, top row first.
struct SurfaceView {
    const std::byte* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t row_pitch = 0;
    PixelFormat format = PixelFormat::Bgra8;
};

// One captured frame; valid only during the frame handler's call.
class CaptureFrame {
public:
    virtual ~CaptureFrame() = default;
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    virtual PixelFormat format() const = 0;
    // Bytes from one row of the surface to the next (at least width × 4).
    virtual uint32_t row_pitch() const = 0;
    // The system-relative time of the frame in 100-nanosecond units; none when it cannot be read.
    virtual std::optional<int64_t> system_relative_time() const = 0;
    // The frame's texture with the device and immediate context that own it (for the staging copy).
    virtual Texture2D& texture() = 0;
    virtual GraphicsDevice& device() = 0;
    virtual GraphicsContext& context() = 0;
    // The surface itself, for the encoder: whole frames go to it without a copy by the handler.
    virtual SurfaceView surface() const = 0;
};

// ---- Frame handler ----------------------------------------------------------------------------------------

// The capture's frame handler object, created on the capture thread and kept behind the layer's lock for the
// life of the capture.
class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    // Every frame, one at a time, on a thread of the layer. An error ends the capture ("Frame handler error: {}").
    virtual Result<void> on_frame_arrived(CaptureFrame& frame) = 0;
    // The captured item went away; the layer then ends the capture by itself.
    virtual Result<void> on_closed() { return {}; }
};

// Creates the handler on the capture thread; an error ends the start with "New handler error: {}".
using FrameHandlerFactory = std::function<Result<std::unique_ptr<FrameHandler>>()>;

// ---- The running capture -----------------------------------------------------------------------------------

// The capture layer's texts (inside "Couldn't start screen capture: {}" or after "capture stop failed: ").
inline constexpr const char* kFailedToJoinThread = "Failed to join thread";
inline constexpr const char* kFailedToInitializeWinrt = "Failed to initialize WinRT";
inline constexpr const char* kFailedToCreateDispatcherQueue = "Failed to create dispatcher queue controller";
inline constexpr const char* kFailedToShutDownDispatcherQueue = "Failed to shut down dispatcher queue";
inline constexpr const char* kFailedToSetDispatcherCompletedHandler =
    "Failed to set dispatcher queue completed handler";
inline constexpr const char* kFailedToConvertItem = "Failed to convert item to `GraphicsCaptureItem`";
// Prefixes of the texts that carry a detail.
inline constexpr const char* kDirectXErrorPrefix = "DirectX error: ";
inline constexpr const char* kGraphicsCaptureErrorPrefix = "Graphics capture error: ";
inline constexpr const char* kNewHandlerErrorPrefix = "New handler error: ";
inline constexpr const char* kFrameHandlerErrorPrefix = "Frame handler error: ";

// A started capture as its backend runs it: the halt flag and the stop of its capture thread.
class RunningCapture {
public:
    virtual ~RunningCapture() = default;
    virtual const std::shared_ptr<std::atomic<bool>>& halt_flag() const = 0;
    // Sets the halt flag, asks the capture thread to stop and joins it; see `CaptureHandle::stop`.
    virtual Result<void> stop() = 0;
};

// What a started capture hands back: its capture thread, its halt flag and its frame handler object. Moving it
// moves the capture; destroying a handle that was not stopped stops the capture first.
class CaptureHandle {
public:
    explicit CaptureHandle(std::unique_ptr<RunningCapture> running);
    CaptureHandle(CaptureHandle&&) noexcept;
    CaptureHandle& operator=(CaptureHandle&&) noexcept;
    CaptureHandle(const CaptureHandle&) = delete;
    CaptureHandle& operator=(const CaptureHandle&) = delete;
    ~CaptureHandle();

    // False while the capture runs; set by the stop, or by the layer when a handler error ended the capture.
    const std::shared_ptr<std::atomic<bool>>& halt_flag() const;

    // Sets the halt flag, asks the capture thread to stop (waiting a bounded time for a thread that has not yet
    // come to take the request) and joins it. The error's text is the short description of what failed: the
    // join, a thread that never took the stop, a handle stopped before, or the capture thread's own error with
    // its text.
    Result<void> stop();

private:
    std::unique_ptr<RunningCapture> running_;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // The capability questions of the running system.
    virtual CaptureSupport& support() = 0;
    // Starts the capture on a new capture thread and returns once the thread has handed back the halt flag and
    // then the handler (created by `make_handler` on that thread). When the thread ends before both, it is
    // joined and its error returned (one of the layer's texts above).
    virtual Result<CaptureHandle> start(const CaptureSettings& settings, FrameHandlerFactory make_handler) = 0;
};

}  // namespace tw::platform
