// The tray status thread: once a second the tray icon's tooltip tells which recorder records and for how
// long, or shows the product name when none does.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.hpp"
#include "platform/desktop.hpp"

namespace tw::app {

struct Recorders;

// One recorder as the tray sees it.
struct TrayRecorder {
    std::string_view label;  // "Screen", "Mic", "System audio"
    bool is_recording = false;
    double duration_seconds = 0.0;
};

// "● Mic recording · 02:05" for the first recorder that records (whole seconds, truncated; minutes are not
// folded into hours), or the product name when none records.
std::string tray_tooltip(std::span<const TrayRecorder> in_priority_order);

// The screen, microphone and system-audio recorders now, in that order of priority; a status that cannot be
// read counts as not recording.
std::array<TrayRecorder, 3> read_recorders(Recorders& recorders);

// The thread: a pass every second, the first one a second after the start, that reads the recorders and sets
// the tooltip of the icon "main-tray" (a failure is ignored). Its seconds are real time, and a stop ends it at
// once; with a `clock` (a test's manual one) they are that clock's, and the stop takes effect at the end of
// the second under way.
class TrayStatusThread {
  public:
    using Reader = std::function<std::array<TrayRecorder, 3>()>;
    TrayStatusThread(Reader read, std::shared_ptr<platform::Tray> tray,
                     std::shared_ptr<platform::Clock> clock = nullptr);
    ~TrayStatusThread();
    TrayStatusThread(const TrayStatusThread&) = delete;
    TrayStatusThread& operator=(const TrayStatusThread&) = delete;

    // Asks the thread to end, without waiting.
    void request_stop();
    // Ends the thread and waits for it.
    void stop();

  private:
    void run();
    // Waits one period; false once a stop was asked for.
    bool wait_a_period();

    Reader read_;
    std::shared_ptr<platform::Tray> tray_;
    std::shared_ptr<platform::Clock> clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tw::app
