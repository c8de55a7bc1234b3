// A CPU load that a benchmark makes itself: processes that spin on the CPUs the benchmark may run on (they
// inherit its affinity, so under `taskset -c 0,1` they share those two cores), ended when it goes; and the
// machine's load average, printed beside the figures measured under it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace tw::bench {

class BusyLoad {
  public:
    explicit BusyLoad(int processes) {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Nothing but arithmetic: a forked child of a threaded program touches no lock.
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoad() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    int processes() const { return static_cast<int>(pids_.size()); }

  private:
    std::vector<pid_t> pids_;
};

// "1.23 4.56 7.89 3/456 7890"
inline std::string loadavg() {
    std::ifstream f("/proc/loadavg");
    std::string text;
    std::getline(f, text);
    return text;
}

}  // namespace tw::bench
