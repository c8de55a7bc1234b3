// The simulated default output device as loopback capture sees it. What the computer plays is a WAV file, a
// tone or silence; every started stream plays it from its own start, in real time on a thread of its own, as
// packets of about 10 ms in the device's mix format (32-bit float or 16-bit integer, and the widths the
// system does not take: 8, 24 and 32-bit integers, 64-bit float), plain or extensible, with any channel
// count. While nothing plays the stream delivers packets flagged silent, or no packets at all. Each set-up
// step can be told to fail with a result code; every failure's message is the code's text
// (sim/hresult.hpp), its cause what the code means.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/loopback.hpp"
#include "sim/microphone.hpp"

namespace tw::platform::sim {

// The sample kinds of the mix format.
enum class LoopbackSamples { F32, I16, U8, I24, I32, F64 };

// The set-up steps that can be told to fail, in the order the capture uses them.
enum class LoopbackStep { Enumerator, Endpoint, Activate, MixFormat, Initialize, Service, Start, Count };

struct HresultFailure {
    uint32_t code = 0x80004005;  // E_FAIL
    std::string message;         // empty: the code alone
};

// While nothing plays: packets flagged silent (their bytes are not silence; the flag alone says so), or none.
enum class LoopbackIdle { SilentPackets, NoPackets };

struct LoopbackSettings {
    // When false there is no default output device: the endpoint lookup fails with "Element not found."
    bool present = true;
    LoopbackSamples samples = LoopbackSamples::F32;
    // The extensible tag with the sub-format of the sample kind (or `sub_format`), or the plain tag.
    bool extensible = true;
    std::optional<Guid> sub_format;
    uint16_t channels = 2;
    uint32_t sample_rate = 48000;
    // The source's rate and channel count must be the device's. A clip that ends without looping, or a
    // silence source, plays nothing.
    MicSource source;
    // False: nothing plays until `set_playing(true)`.
    bool playing = true;
    LoopbackIdle idle = LoopbackIdle::SilentPackets;
    // Frames per packet; 0: 10 ms at the rate.
    uint32_t packet_frames = 0;
};

// The mix format the settings describe.
WaveFormat mix_format_of(const LoopbackSettings& settings);

// Counts of a stream's packet calls: for tests that wait on the capture.
struct LoopbackCalls {
    size_t polls = 0;    // next-packet-size calls
    size_t packets = 0;  // packets read and released
    size_t refused = 0;  // calls failed since the stream was invalidated
};

struct LoopbackDeviceState;

class SimLoopback : public LoopbackAudio {
public:
    explicit SimLoopback(LoopbackSettings settings = {});
    ~SimLoopback() override;

    LoopbackResult<std::unique_ptr<AudioDeviceEnumerator>> create_device_enumerator() override;
    // The system's texts: the call that failed and the result code's text, e.g.
    // "GetDefaultAudioEndpoint failed: Element not found. (0x80070490)".
    std::string describe(LoopbackSetUp step, const LoopbackError& error) const override;

    // Takes effect for audio clients activated afterwards. A clip whose rate or channel count differs from
    // the device's is refused.
    Result<void> configure(LoopbackSettings settings);
    LoopbackSettings settings();
    // The step fails with the code (nullopt: succeeds again).
    void fail(LoopbackStep step, std::optional<HresultFailure> failure);
    // Starts or pauses what plays; a paused source keeps its place.
    void set_playing(bool playing);
    // The device was reconfigured under running streams: their packet calls fail from now on.
    void invalidate();
    // What the capture asked of the streams not yet released.
    LoopbackCalls calls();
    // Streams started and not yet stopped or released.
    size_t running_streams();

private:
    std::shared_ptr<LoopbackDeviceState> state_;
};

// The world file's "loopback" section (docs/world-file.md); relative file names are taken from `base_dir`.
Result<void> parse_loopback(const nlohmann::json& section, const std::filesystem::path& base_dir,
                            SimLoopback& loopback);

}  // namespace tw::platform::sim
