// Typing on the real desktop: 200 characters of Latin, Cyrillic and CJK text typed by the X11 keyboard (as
// `dictate_type_text` types them) into a GTK field of the bench's own (tw_bench_text_field), from the call to
// the field's last change, against the bare XTest floor: 200 characters of keys already on the keymap, sent as
// one batch of raw XTest events on a connection of the bench's own, to the same field. The Latin text is on
// the US keymap; the Cyrillic one is not (its 35 distinct letters go to spare keycodes); the CJK one is 200
// distinct ideographs, more than the spare keycodes hold at once, so it goes in parts. Each run uses a fresh
// keyboard (its bindings made anew), and a second figure is the same keyboard typing the text again.
// Goal: each under 1 s. Prints measured against floor and goal; exits 0 once it has measured. Run under the
// private desktop after scripts/build:
//   tests/desktop/session -- build/bench/tw_typing_bench [RUNS]   (default 5 of each)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "x11/keyboard.hpp"
#include "x11/x11_services.hpp"

namespace {

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The bench's text field, started as a child: lines in, lines out.
class Field {
public:
    explicit Field(const char* title) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(TW_BENCH_TEXT_FIELD, TW_BENCH_TEXT_FIELD, title, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Field() {
        ::close(to_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        if (::write(to_, l.data(), l.size()) < 0) std::exit(1);
    }
    // The next line, within the time; none after it.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (true) {
            const auto at = buffer_.find('\n');
            if (at != std::string::npos) {
                std::string l = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{from_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    // Empties the field.
    bool clear() {
        send("clear");
        while (auto l = line())
            if (*l == "cleared") return true;
        return false;
    }
    // The time of the change that made the field hold the text; none when it never does.
    std::optional<int64_t> until_text(const std::string& text) {
        while (auto l = line()) {
            if (l->rfind("changed ", 0) != 0) continue;
            const auto space = l->find(' ', 8);
            if (space != std::string::npos && l->substr(space + 1) == text) return std::stoll(l->substr(8, space - 8));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string repeat_to(const std::u16string& piece, size_t n) {
    std::u16string out;
    while (out.size() < n) out += piece;
    out.resize(n);
    return tw::utf16_to_utf8(out);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!std::getenv("TW_DESKTOP_SESSION")) {
        std::fprintf(stderr, "typing: run under the private desktop: tests/desktop/session -- %s [runs]\n", argv[0]);
        return 1;
    }
    XInitThreads();
    const char* title = "Typing bench";
    Field field(title);
    auto services = tw::platform::x11::open_x11_services(nullptr);
    if (!services) {
        std::fprintf(stderr, "typing: %s\n", services.error().c_str());
        return 1;
    }
    // The field's window, focused.
    tw::platform::WindowHandle window = 0;
    for (int i = 0; i < 3000 && !window; ++i) {
        (void)services->windows->enumerate_top_level([&](tw::platform::WindowHandle w) {
            if (services->windows->text(w, 256) == u"Typing bench") window = w;
            return window == 0;
        });
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!window || !services->windows->set_foreground(window)) {
        std::fprintf(stderr, "typing: the field's window did not appear or take the focus\n");
        return 1;
    }

    std::u16string ideographs;
    for (char16_t c = 0x4E00; c < 0x4E00 + 200; ++c) ideographs += c;
    struct Script {
        const char* name;
        std::string text;
    } scripts[] = {
        {"Latin", repeat_to(u"The quick brown fox jumps over the lazy dog, then types a few more words. ", 200)},
        {"Cyrillic", repeat_to(u"Съешь же ещё этих мягких французских булок, да выпей чаю. Широкая электрификация. ", 200)},
        {"CJK", tw::utf16_to_utf8(ideographs)},
    };

    // The floor: raw XTest events of keys already on the keymap (the letters a to z, unshifted).
    Display* d = XOpenDisplay(nullptr);
    std::vector<KeyCode> letters;
    for (KeySym s = XK_a; s <= XK_z; ++s) letters.push_back(XKeysymToKeycode(d, s));
    std::string floor_text;
    std::vector<double> floor;
    for (int run = 0; run < runs; ++run) {
        if (!field.clear()) return 1;
        floor_text.clear();
        const int64_t t0 = now_ns();
        for (int i = 0; i < 200; ++i) {
            const size_t k = static_cast<size_t>(i * 7) % letters.size();
            XTestFakeKeyEvent(d, letters[k], True, CurrentTime);
            XTestFakeKeyEvent(d, letters[k], False, CurrentTime);
            floor_text += static_cast<char>('a' + k);
        }
        XFlush(d);
        auto done = field.until_text(floor_text);
        if (!done) return 1;
        floor.push_back(ms(*done - t0));
    }
    const double floor_ms = median(floor);
    std::printf("typing: the bare XTest floor, 200 characters: median %.1f ms (of %d runs)\n", floor_ms, runs);

    bool met = true;
    for (const auto& script : scripts) {
        std::vector<double> fresh, again;
        for (int run = 0; run < runs; ++run) {
            auto connection = tw::platform::x11::Connection::open(nullptr);
            if (!connection) return 1;
            tw::platform::x11::X11Keyboard keyboard(std::move(*connection));
            for (auto* figures : {&fresh, &again}) {
                if (!field.clear()) return 1;
                const int64_t t0 = now_ns();
                auto synth = keyboard.create();
                if (!synth || !(*synth)->text(script.text)) {
                    std::fprintf(stderr, "typing: the %s text was not typed\n", script.name);
                    return 1;
                }
                auto done = field.until_text(script.text);
                if (!done) {
                    std::fprintf(stderr, "typing: the %s text did not arrive as written\n", script.name);
                    return 1;
                }
                figures->push_back(ms(*done - t0));
            }
        }
        const double worst = *std::max_element(fresh.begin(), fresh.end());
        met = met && worst < 1000;
        std::printf("typing: %-8s 200 characters: fresh keyboard median %.1f ms (slowest %.1f ms), again %.1f ms; "
                    "floor %.1f ms (%.1f times); goal under 1000 ms: %s\n",
                    script.name, median(fresh), worst, median(again), floor_ms, median(fresh) / floor_ms,
                    worst < 1000 ? "met" : "NOT met");
    }
    std::printf("typing: goal %s\n", met ? "met" : "NOT met");
    XCloseDisplay(d);
    return 0;
}
