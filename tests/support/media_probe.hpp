// Looks into MP4 files with the ffprobe and ffmpeg programs: the streams and their frame counts, the video
// frames' times, and decoded pictures as BGRA.
#pragma once

#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::testing {

// The path in single quotes for the shell.
inline std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string command_output(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[65536];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// ffprobe's description of the file: "streams" (with "nb_read_frames" counted by decoding) and "format"; an
// empty object when ffprobe cannot read it.
inline nlohmann::json probe_media(const std::filesystem::path& file) {
    auto out = command_output("ffprobe -v error -count_frames -show_streams -show_format -of json " +
                              shell_quoted(file.string()) + " 2>/dev/null");
    auto doc = nlohmann::json::parse(out, nullptr, false);
    return doc.is_discarded() ? nlohmann::json::object() : doc;
}

// The stream of that type ("video", "audio"); null when there is none.
inline nlohmann::json media_stream(const nlohmann::json& probe, const std::string& type) {
    for (const auto& s : probe.value("streams", nlohmann::json::array()))
        if (s.value("codec_type", "") == type) return s;
    return nullptr;
}

// The presentation times (seconds) of the video frames, in decoding order.
inline std::vector<double> video_frame_times(const std::filesystem::path& file) {
    auto out = command_output("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                              shell_quoted(file.string()) + " 2>/dev/null");
    std::vector<double> times;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
        pos = end + 1;
    }
    return times;
}

// Every video frame decoded as width × height BGRA pictures (tightly packed, top row first), in display order.
inline std::vector<std::vector<std::byte>> decode_video(const std::filesystem::path& file, uint32_t width,
                                                        uint32_t height) {
    auto out = command_output("ffmpeg -v error -i " + shell_quoted(file.string()) +
                              " -vsync passthrough -f rawvideo -pix_fmt bgra - 2>/dev/null");
    const size_t size = size_t{width} * height * 4;
    std::vector<std::vector<std::byte>> frames;
    for (size_t off = 0; size && off + size <= out.size(); off += size) {
        auto* p = reinterpret_cast<const std::byte*>(out.data() + off);
        frames.emplace_back(p, p + size);
    }
    return frames;
}

}  // namespace tw::testing
