#include "capture/memory_frames.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace tw::platform {

namespace {

constexpr uint32_t kDxgiDeviceRemoved = 0x887A0005;
constexpr const char* kDeviceRemovedMessage =
    "The GPU device instance has been suspended. Use GetDeviceRemovedReason to determine the appropriate "
    "action.";
constexpr uint32_t kInvalidArg = 0x80070057;
constexpr const char* kInvalidArgMessage = "The parameter is incorrect.";

// The graphics system's failure text: its message and the result code, "... (0x887A0005)".
std::string hresult_text(uint32_t code, const char* message) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    return std::string(message) + " (" + hex + ")";
}

}  // namespace

MemoryTexture::MemoryTexture(const TextureDesc& desc, uint32_t row_pitch)
    : desc_(desc), pitch_(row_pitch), storage_(size_t{row_pitch} * desc.height), data_(storage_.data()) {}

MemoryTexture::MemoryTexture(const TextureDesc& desc, std::byte* data, uint32_t row_pitch)
    : desc_(desc), pitch_(row_pitch), data_(data) {}

MemoryDevice::MemoryDevice(std::function<uint32_t(uint32_t)> row_pitch_for,
                           std::optional<std::string> staging_fails)
    : row_pitch_for_(std::move(row_pitch_for)), staging_fails_(std::move(staging_fails)) {}

Result<std::shared_ptr<Texture2D>> MemoryDevice::create_texture_2d(const TextureDesc& desc) {
    if (staging_fails_ == "create") return err(hresult_text(kDxgiDeviceRemoved, kDeviceRemovedMessage));
    if (desc.width == 0 || desc.height == 0 || desc.width > 16384 || desc.height > 16384 ||
        desc.mip_levels != 1 || desc.array_size != 1 || desc.sample_count != 1)
        return err(hresult_text(kInvalidArg, kInvalidArgMessage));
    if (desc.usage == TextureUsage::Staging && (desc.bind_flags != 0 || desc.cpu_access_flags == 0))
        return err(hresult_text(kInvalidArg, kInvalidArgMessage));
    return std::shared_ptr<Texture2D>(std::make_shared<MemoryTexture>(desc, row_pitch_for_(desc.width)));
}

void MemoryDevice::copy_subresource_region(Texture2D& dst, uint32_t dst_sub, uint32_t dx, uint32_t dy,
                                           uint32_t dz, Texture2D& src, uint32_t src_sub,
                                           const TextureBox* box) {
    auto& d = static_cast<MemoryTexture&>(dst);
    auto& s = static_cast<MemoryTexture&>(src);
    if (dst_sub != 0 || src_sub != 0 || dz != 0) return;
    const TextureDesc sd = s.desc(), dd = d.desc();
    const TextureBox b = box ? *box : TextureBox{0, 0, 0, sd.width, sd.height, 1};
    if (b.left >= b.right || b.top >= b.bottom || b.right > sd.width || b.bottom > sd.height) return;
    const uint32_t w = b.right - b.left, h = b.bottom - b.top;
    if (uint64_t{dx} + w > dd.width || uint64_t{dy} + h > dd.height) return;
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(d.data() + size_t{dy + r} * d.row_pitch() + size_t{dx} * 4,
                    s.data() + size_t{b.top + r} * s.row_pitch() + size_t{b.left} * 4, size_t{w} * 4);
}

Result<MappedSubresource> MemoryDevice::map(Texture2D& texture, uint32_t subresource, MapType type,
                                            uint32_t) {
    auto& t = static_cast<MemoryTexture&>(texture);
    if (staging_fails_ == "map") return err(hresult_text(kDxgiDeviceRemoved, kDeviceRemovedMessage));
    const TextureDesc desc = t.desc();
    const bool reads = type == MapType::Read || type == MapType::ReadWrite;
    const bool writes = type != MapType::Read;
    if (subresource != 0 || t.mapped || desc.usage != TextureUsage::Staging ||
        (reads && !(desc.cpu_access_flags & kCpuAccessRead)) ||
        (writes && !(desc.cpu_access_flags & kCpuAccessWrite)))
        return err(hresult_text(kInvalidArg, kInvalidArgMessage));
    t.mapped = true;
    return MappedSubresource{t.data(), t.row_pitch(), static_cast<uint32_t>(t.size_bytes())};
}

void MemoryDevice::unmap(Texture2D& texture, uint32_t) {
    static_cast<MemoryTexture&>(texture).mapped = false;
}

int64_t monotonic_100ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           100;
}

}  // namespace tw::platform
