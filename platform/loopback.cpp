#include "platform/loopback.hpp"

namespace tw::platform {

bool same_wave_format(const WaveFormat& a, const WaveFormat& b) {
    bool base = a.format_tag == b.format_tag && a.channels == b.channels &&
                a.samples_per_sec == b.samples_per_sec && a.avg_bytes_per_sec == b.avg_bytes_per_sec &&
                a.block_align == b.block_align && a.bits_per_sample == b.bits_per_sample;
    if (!base || a.format_tag != kWaveFormatExtensible) return base;
    return a.valid_bits_per_sample == b.valid_bits_per_sample && a.channel_mask == b.channel_mask &&
           a.sub_format == b.sub_format;
}

}  // namespace tw::platform
