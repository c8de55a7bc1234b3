#include "recording/mixdown.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/os_error.hpp"
#include "recording/wav.hpp"

namespace tw::recording {

namespace {

// A reader's samples one at a time, read in blocks. A read error ends the sequence and is kept.
class Samples {
public:
    explicit Samples(WavReader& reader) : reader_(reader) {}

    std::optional<int16_t> next() {
        if (pos_ == len_ && !refill()) return std::nullopt;
        return block_[pos_++];
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    bool refill() {
        if (done_) return false;
        auto n = reader_.read_samples(block_);
        if (!n || *n == 0) {
            if (!n) error_ = n.error();
            done_ = true;
            return false;
        }
        len_ = *n;
        pos_ = 0;
        return true;
    }

    WavReader& reader_;
    std::array<int16_t, 8192> block_{};
    size_t pos_ = 0, len_ = 0;
    bool done_ = false;
    std::optional<std::string> error_;
};

// The microphone as a sequence of frame values: the mean of a frame's samples (the sum over the channel
// count, so that missing samples of a last partial frame count as 0). A read error ends it like its end.
class MicFrames {
public:
    explicit MicFrames(WavReader& reader)
        : samples_(reader), channels_(std::max<uint16_t>(reader.spec().channels, 1)) {}

    std::optional<float> next() {
        if (ended_) return std::nullopt;
        int32_t sum = 0;
        unsigned got = 0;
        for (unsigned c = 0; c < channels_; ++c) {
            auto s = samples_.next();
            if (!s) {
                ended_ = true;
                break;
            }
            sum += *s;
            ++got;
        }
        if (got == 0) return std::nullopt;
        if (channels_ == 1) return static_cast<float>(sum);  // divided by 1: the same value
        return static_cast<float>(sum) / static_cast<float>(channels_);
    }
    bool ended() const { return ended_; }

private:
    Samples samples_;
    uint16_t channels_;
    bool ended_ = false;
};

// A float truncated toward zero to 32 bits: NaN gives 0, values beyond the range its nearest end.
int32_t truncate_to_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);  // the conversion truncates
}

constexpr size_t kBatch = 4096;

enum class Stage { Ok, MainReadFailed, WriteFailed };
struct Outcome {
    Stage stage = Stage::Ok;
    std::string text;
};

// Every main frame with the microphone added, written to `out`. Main frame 0 meets the microphone at
// `mic_lead` seconds into it (before its start, for a negative lead: no microphone until then).
Outcome mix_frames(WavReader& main_reader, WavReader& mic_reader, WavWriter& out, double mic_lead) {
    MicFrames mic(mic_reader);
    Samples main(main_reader);
    const double r = static_cast<double>(mic_reader.spec().sample_rate) /
                     static_cast<double>(main_reader.spec().sample_rate);
    float p = mic.next().value_or(0.0f);
    float q = mic.next().value_or(p);
    uint64_t k = 0;
    double x = std::isfinite(mic_lead) ? mic_lead * static_cast<double>(mic_reader.spec().sample_rate) : 0.0;
    const unsigned n = main_reader.spec().channels < 2 ? 1 : 2;
    int16_t frame[2] = {};
    std::vector<int16_t> pending;
    pending.reserve(kBatch + 2);
    for (;;) {
        for (unsigned c = 0; c < n; ++c) {
            auto s = main.next();
            if (!s) {
                if (main.error()) return {Stage::MainReadFailed, *main.error()};
                // The end; a frame read only in part is dropped.
                if (auto ok = out.write_samples(pending); !ok) return {Stage::WriteFailed, ok.error()};
                return {};
            }
            frame[c] = *s;
        }
        // floor(x) > k, for a whole k: x >= k + 1 (false for NaN, true for infinity, as floor gives).
        while (x >= static_cast<double>(k + 1)) {
            p = q;
            // Once the microphone has ended its last value is held: further steps would only copy it again.
            if (mic.ended()) break;
            if (auto v = mic.next()) q = *v;
            ++k;
        }
        const auto f = static_cast<float>(std::clamp(x - static_cast<double>(k), 0.0, 1.0));
        const int32_t m = x < 0.0 ? 0 : truncate_to_i32(p + (q - p) * f);
        for (unsigned c = 0; c < n; ++c)
            pending.push_back(
                static_cast<int16_t>(std::clamp<int64_t>(int64_t{frame[c]} + m, -32768, 32767)));
        if (pending.size() >= kBatch) {
            if (auto ok = out.write_samples(pending); !ok) return {Stage::WriteFailed, ok.error()};
            pending.clear();
        }
        x += r;
    }
}

}  // namespace

std::filesystem::path with_extension(const std::filesystem::path& path, const char* extension) {
    std::filesystem::path out = path;
    out.replace_extension(extension);
    return out;
}

Result<void> mix_mic_into_loopback(const std::filesystem::path& main_path, const std::filesystem::path& mic_path,
                                   double mic_lead_seconds) {
    std::error_code ignored;
    auto mic = WavReader::open(mic_path);
    if (!mic) return err("open mic wav: " + mic.error());
    if (mic->total_samples() == 0) {
        std::filesystem::remove(mic_path, ignored);
        return {};
    }
    auto main = WavReader::open(main_path);
    if (!main) return err("open loopback wav: " + main.error());
    const auto mixed_path = with_extension(main_path, "mixed.wav");
    auto mixed = WavWriter::create(mixed_path, main->spec());
    if (!mixed) return err("create mixed wav: " + mixed.error());

    Outcome outcome = mix_frames(*main, *mic, *mixed, mic_lead_seconds);
    if (outcome.stage == Stage::MainReadFailed) {
        // The mix would be shorter than the main file: it never takes the main file's place.
        { WavWriter dropped = std::move(*mixed); }
        std::filesystem::remove(mixed_path, ignored);
        return err("read loopback wav: " + outcome.text);
    }
    if (outcome.stage == Stage::WriteFailed) return err("write mixed sample: " + outcome.text);
    if (auto ok = mixed->finalize(); !ok) return err("finalize mixed wav: " + ok.error());
    std::error_code ec;
    std::filesystem::rename(mixed_path, main_path, ec);
    if (ec) return err("replace wav: " + os_error_text(ec));
    std::filesystem::remove(mic_path, ignored);
    return {};
}

}  // namespace tw::recording
