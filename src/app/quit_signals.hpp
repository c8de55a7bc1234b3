// SIGTERM, SIGINT and SIGHUP (a log-out, a shutdown, Ctrl+C, a closed terminal) as a quit. The handler does
// nothing but write the signal's number into a pipe; a thread of this object reads it and hands it on
// (`on_signal`, which asks the event loop to quit), so that no work ever runs inside a handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace tw::app {

class QuitSignals {
  public:
    // Installs the three handlers (one object at a time). `on_signal` runs on the object's thread with the
    // signal's number.
    static Result<std::unique_ptr<QuitSignals>> install(std::function<void(int signal)> on_signal);
    // The default handlers back, the thread ended and joined.
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

  private:
    QuitSignals() = default;
    void run();

    std::function<void(int)> on_signal_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::thread thread_;
};

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for any other.
std::string signal_name(int signal);

}  // namespace tw::app
