// Frames held in plain memory: a texture over bytes (its own, or a view of memory owned elsewhere such as a
// shared-memory image), a device and immediate context whose staging textures are memory too, and a frame
// over such a texture. What a backend whose pixels already sit in the process hands the frame handler, so the
// handler's staging copy works the same on every backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.hpp"

namespace tw::platform {

class MemoryTexture : public Texture2D {
  public:
    // Zeroed storage of its own: `height` rows of `row_pitch` bytes.
    MemoryTexture(const TextureDesc& desc, uint32_t row_pitch);
    // A view of `height` rows of `row_pitch` bytes at `data`, which must outlive the texture's use.
    MemoryTexture(const TextureDesc& desc, std::byte* data, uint32_t row_pitch);
    TextureDesc desc() const override { return desc_; }

    std::byte* data() { return data_; }
    const std::byte* data() const { return data_; }
    uint32_t row_pitch() const { return pitch_; }
    size_t size_bytes() const { return size_t{pitch_} * desc_.height; }
    void set_format(PixelFormat format) { desc_.format = format; }
    bool mapped = false;

  private:
    TextureDesc desc_;
    uint32_t pitch_;
    std::vector<std::byte> storage_;
    std::byte* data_;
};

// CreateTexture2D, CopySubresourceRegion, Map and Unmap over memory textures, refusing what the system
// refuses
// ("The parameter is incorrect."). `staging_fails` makes CreateTexture2D ("create") or Map ("map") fail as a
// removed device does.
class MemoryDevice : public GraphicsDevice, public GraphicsContext {
  public:
    explicit MemoryDevice(std::function<uint32_t(uint32_t width)> row_pitch_for,
                          std::optional<std::string> staging_fails = std::nullopt);

    Result<std::shared_ptr<Texture2D>> create_texture_2d(const TextureDesc& desc) override;
    void copy_subresource_region(Texture2D& dst, uint32_t dst_subresource, uint32_t dst_x, uint32_t dst_y,
                                 uint32_t dst_z, Texture2D& src, uint32_t src_subresource,
                                 const TextureBox* box) override;
    Result<MappedSubresource> map(Texture2D& texture, uint32_t subresource, MapType type,
                                  uint32_t flags) override;
    void unmap(Texture2D& texture, uint32_t subresource) override;

  private:
    std::function<uint32_t(uint32_t)> row_pitch_for_;
    std::optional<std::string> staging_fails_;
};

// One frame over a memory texture and the device that owns it; valid while both are.
class MemoryFrame : public CaptureFrame {
  public:
    MemoryFrame(MemoryTexture& texture, MemoryDevice& device, std::optional<int64_t> time)
        : texture_(texture), device_(device), time_(time) {}
    uint32_t width() const override { return texture_.desc().width; }
    uint32_t height() const override { return texture_.desc().height; }
    PixelFormat format() const override { return texture_.desc().format; }
    uint32_t row_pitch() const override { return texture_.row_pitch(); }
    std::optional<int64_t> system_relative_time() const override { return time_; }
    Texture2D& texture() override { return texture_; }
    GraphicsDevice& device() override { return device_; }
    GraphicsContext& context() override { return device_; }
    SurfaceView surface() const override {
        return SurfaceView{texture_.data(), width(), height(), row_pitch(), format()};
    }

  private:
    MemoryTexture& texture_;
    MemoryDevice& device_;
    std::optional<int64_t> time_;
};

// The monotonic clock in 100-nanosecond units: the frames' system-relative time.
int64_t monotonic_100ns();

}  // namespace tw::platform
