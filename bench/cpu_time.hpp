// CPU seconds of a process, from getrusage or wait4, for the benchmarks that compare a capture with a
// program.
#pragma once

#include <sys/resource.h>

namespace tw::bench {

// User and system time together.
inline double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This process's, all its threads included.
inline double own_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpu_seconds(u);
}

}  // namespace tw::bench
