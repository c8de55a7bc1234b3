// Names of recordings in the data folder: a prefix and the start time to the second, and a number added when
// that name is taken.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tw::recording {

enum class Clockface { Local, Utc };

// prefix + the time formatted "%Y%m%d_%H%M%S" in local time or in UTC.
inline std::string time_stem(std::string_view prefix, std::chrono::system_clock::time_point when, Clockface face) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    if (face == Clockface::Local)
        localtime_r(&t, &tm);
    else
        gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &tm);
    return std::string(prefix) + text;
}

// Something is at the path (a link counts, followed or not).
inline bool path_taken(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

struct NumberedPath {
    std::filesystem::path path;
    unsigned number = 1;
};

// The first of folder/stem + ext (number 1), folder/stem_2 + ext, ... from `first` on that `taken` leaves free.
template <class Taken>
NumberedPath first_free_path(const std::filesystem::path& folder, const std::string& stem, std::string_view ext,
                             unsigned first, Taken&& taken) {
    for (unsigned n = first;; ++n) {
        std::filesystem::path p = folder / ((n == 1 ? stem : stem + "_" + std::to_string(n)) + std::string(ext));
        if (!taken(p)) return {std::move(p), n};
    }
}

template <class Taken>
NumberedPath first_free_wav(const std::filesystem::path& folder, const std::string& stem, unsigned first,
                            Taken&& taken) {
    return first_free_path(folder, stem, ".wav", first, std::forward<Taken>(taken));
}

}  // namespace tw::recording
