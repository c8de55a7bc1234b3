#include "app/recorders.hpp"

#include "base/log.hpp"

namespace tw::app {

namespace {

template <class Status>
void log_stopped(const char* what, const Result<Status>& stopped) {
    if (stopped)
        log_line("[tallowick]", std::string("the ") + what + " recording was stopped at the quit: " +
                                    stopped->file_path.value_or("(no file)"));
    else
        log_line("[tallowick]", std::string("the ") + what + " recording ended at the quit: " + stopped.error());
}

}  // namespace

Recorders::Recorders() : screen(std::make_shared<recording::ScreenSession>(), platform::system_clock()) {}

void Recorders::stop_all() {
    // A recording that stopped by itself (its file failed) is finished the same way: its stop joins what ran.
    if (auto s = screen.status(); s && (s->is_recording || s->error)) {
        auto stopped = screen.stop(recording::ScreenRecorderHost{});
        if (s->is_recording) log_stopped("screen", stopped);
    }
    if (auto s = microphone.status(); s && s->is_recording) log_stopped("microphone", microphone.stop());
    if (auto s = system_audio.status(); s && (s->is_recording || s->error)) {
        auto stopped = system_audio.stop();
        if (s->is_recording) log_stopped("system audio", stopped);
    }
}

}  // namespace tw::app
