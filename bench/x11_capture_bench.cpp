// The X11 capture of a monitor at 30 frames a second: the CPU it costs (this process and the X server, which
// copies the pixels), against the bare loop of XShmGetImage into one shared segment at the same pace and
// against ffmpeg's x11grab reading the same display, in the same run, with the frames each side delivered
// counted against the slots of the run (ours by its frame handler, ffmpeg's from its own progress report). The goals: at most 0.15 of a core for a 1920 x 1080 monitor, server included, with at least 99 % of
// the slots delivered. Run it by hand under a private X server, e.g.
//   tests/desktop/session -- build/bench/tw_x11_capture_bench [seconds]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "busy_load.hpp"
#include "cpu_time.hpp"
#include "x11/capture.hpp"
#include "x11/x11_services.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 30);

using tw::bench::cpu_seconds;
using tw::bench::own_cpu;

// The X server's process (Xvfb or Xorg; the session's PID namespace holds only its own).
pid_t server_pid() {
    DIR* proc = opendir("/proc");
    pid_t found = 0;
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream comm("/proc/" + std::string(e->d_name) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "Xvfb" || name == "Xorg") found = pid;
    }
    if (proc) closedir(proc);
    return found;
}

double process_cpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Cost {
    double client = 0, server = 0;
    unsigned long frames = 0;
    unsigned long dropped = 0;  // slots without a frame
};

// Runs `body` for `seconds`, counting this process's and the server's CPU.
Cost measure(pid_t server, double seconds, const std::function<unsigned long(Clock::time_point)>& body) {
    const double own = own_cpu(), srv = process_cpu(server);
    Cost c;
    c.frames = body(Clock::now() +
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    c.client = own_cpu() - own;
    c.server = process_cpu(server) - srv;
    return c;
}

// The bare loop: XShmGetImage of the monitor's rectangle of the root into one segment, at 30 per second.
unsigned long bare_loop(int x, int y, unsigned w, unsigned h, Clock::time_point until) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)),
                                    ZPixmap, nullptr, &info, w, h);
    info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    XShmAttach(d, &info);
    XSync(d, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    unsigned long frames = 0;
    const auto start = Clock::now();
    for (uint64_t n = 0; Clock::now() < until; ++n) {
        std::this_thread::sleep_until(start + n * kPeriod);
        if (XShmGetImage(d, DefaultRootWindow(d), image, x, y, AllPlanes)) ++frames;
    }
    XShmDetach(d, &info);
    shmdt(info.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    XCloseDisplay(d);
    return frames;
}

// ffmpeg's x11grab of the same rectangle at 30 per second, its packets thrown away; its CPU from wait4, its
// frames from the last "frame=" of its progress report.
Cost ffmpeg_grab(pid_t server, int x, int y, unsigned w, unsigned h, double seconds) {
    const char* display = std::getenv("DISPLAY");
    std::vector<std::string> argv{"ffmpeg",
                                  "-v",
                                  "error",
                                  "-nostats",
                                  "-progress",
                                  "pipe:1",
                                  "-f",
                                  "x11grab",
                                  "-framerate",
                                  "30",
                                  "-video_size",
                                  std::to_string(w) + "x" + std::to_string(h),
                                  "-i",
                                  std::string(display ? display : ":0") + "+" + std::to_string(x) + "," +
                                      std::to_string(y),
                                  "-t",
                                  std::to_string(seconds),
                                  "-c",
                                  "copy",
                                  "-f",
                                  "null",
                                  "-"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    Cost c;
    int out[2];
    if (pipe(out) != 0) return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const double srv = process_cpu(server);
    pid_t pid;
    const bool started = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string progress;
    char buf[4096];
    for (ssize_t n; started && (n = read(out[0], buf, sizeof buf)) > 0;) progress.append(buf, size_t(n));
    close(out[0]);
    if (!started) return c;
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    c.client = cpu_seconds(u);
    c.server = process_cpu(server) - srv;
    if (auto at = progress.rfind("frame="); at != std::string::npos)
        c.frames = std::strtoul(progress.c_str() + at + 6, nullptr, 10);
    const auto slots = static_cast<unsigned long>(seconds * 30);
    c.dropped = c.frames < slots ? slots - c.frames : 0;
    return c;
}

class CountingHandler final : public tw::platform::FrameHandler {
  public:
    explicit CountingHandler(std::atomic<unsigned long>& frames) : frames_(frames) {}
    tw::Result<void> on_frame_arrived(tw::platform::CaptureFrame& frame) override {
        // Touch the picture as a handler that reads it would.
        if (frame.surface().data) frames_.fetch_add(1);
        return {};
    }

  private:
    std::atomic<unsigned long>& frames_;
};

void report(const char* what, const Cost& c, double seconds) {
    std::printf("%-22s frames %5lu (%.1f/s, %lu dropped)  this side %6.3f cores  server %6.3f cores  total %6.3f "
                "cores\n",
                what, c.frames, static_cast<double>(c.frames) / seconds, c.dropped, c.client / seconds,
                c.server / seconds, (c.client + c.server) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 10.0;
    using namespace tw::platform;
    auto services = x11::open_x11_services(nullptr);
    if (!services) {
        std::fprintf(stderr, "%s\n", services.error().c_str());
        return 1;
    }
    auto monitors = services->monitors->enumerate();
    if (!monitors || monitors->empty()) {
        std::fprintf(stderr, "no monitor\n");
        return 1;
    }
    const MonitorInfo m = monitors->front();
    const pid_t server = server_pid();
    std::printf("monitor %ux%u at %d,%d; %.0f s each; load average before: %s\n", m.width, m.height, m.x, m.y,
                seconds, tw::bench::loadavg().c_str());

    auto capture = x11::make_x11_capture(nullptr, services->monitors);
    std::atomic<unsigned long> frames{0};
    Cost ours = measure(server, seconds, [&](Clock::time_point until) {
        CaptureSettings settings;
        settings.item = {CaptureItem::Kind::Monitor, 1};
        auto handle = capture->start(settings, [&]() -> tw::Result<std::unique_ptr<FrameHandler>> {
            return std::unique_ptr<FrameHandler>(std::make_unique<CountingHandler>(frames));
        });
        if (!handle) {
            std::fprintf(stderr, "capture: %s\n", handle.error().c_str());
            return 0ul;
        }
        std::this_thread::sleep_until(until);
        (void)handle->stop();
        return frames.load();
    });
    const auto slots = static_cast<unsigned long>(seconds * 30);
    // The slots the capture skipped (it does when it is more than two periods late).
    ours.dropped = ours.frames < slots ? slots - ours.frames : 0;
    Cost bare = measure(server, seconds, [&](Clock::time_point until) {
        return bare_loop(m.x, m.y, m.width, m.height, until);
    });
    bare.dropped = bare.frames < slots ? slots - bare.frames : 0;
    const Cost grab = ffmpeg_grab(server, m.x, m.y, m.width, m.height, seconds);

    report("ours (capture layer)", ours, seconds);
    report("bare XShmGetImage", bare, seconds);
    report("ffmpeg x11grab", grab, seconds);
    const double total = (ours.client + ours.server) / seconds;
    const auto ratio = [](const Cost& a, const Cost& b) {
        const double den = b.client + b.server;
        return den > 0 ? (a.client + a.server) / den : 0.0;
    };
    const double delivered = 100.0 * double(ours.frames) / double(slots);
    std::printf("ours / bare %.2f; ours / x11grab %.2f (per frame: %.2f); ours %.3f cores (goal at most 0.15 of a "
                "core): %s\n",
                ratio(ours, bare), ratio(ours, grab),
                grab.frames && ours.frames ? ratio(ours, grab) * double(grab.frames) / double(ours.frames) : 0.0,
                total, total <= 0.15 ? "met" : "MISSED");
    std::printf("ours delivered %lu of %lu slots, %.1f %% (goal at least 99 %%): %s\n", ours.frames, slots, delivered,
                delivered >= 99.0 ? "met" : "MISSED");
    std::printf("load average after: %s\n", tw::bench::loadavg().c_str());
    return 0;
}
