// Meeting detection on the real desktop: the window scan over X11's windows (titles, WM_CLASS, the processes
// behind them) and the browser tab scan through AT-SPI, against the tests' own tab window copied under the
// meeting programs' names and against Chromium showing pages served on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "atspi/automation.hpp"
#include "base/text.hpp"
#include "desktop/desktop_support.hpp"
#include "pulse/connection.hpp"
#include "pulse/sound_captures.hpp"
#include "meeting/detector.hpp"
#include "meeting/rules.hpp"
#include "meeting/scan.hpp"
#include "meeting/unicode_lower.hpp"
#include "support/scratch_dir.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using meeting::MeetingDetection;
using platform::WindowHandle;

// Chromium under load takes its time to show its first window.
constexpr std::chrono::seconds kBrowserStart{120};

// The tab window as a program of that file name (a copy: /proc names a process by its executable).
fs::path program_named(const ScratchDir& dir, const std::string& name) {
    const fs::path to = dir.path / name;
    fs::copy_file(TW_TAB_WINDOW, to, fs::copy_options::overwrite_existing);
    return to;
}

// `argv` with the accessibility bridge allowed (NO_AT_BRIDGE unset) or refused.
std::vector<std::string> with_bridge(bool on, std::vector<std::string> argv) {
    std::vector<std::string> env = {"env"};
    if (on) {
        env.insert(env.end(), {"-u", "NO_AT_BRIDGE"});
    } else {
        env.push_back("NO_AT_BRIDGE=1");
    }
    env.insert(env.end(), argv.begin(), argv.end());
    return env;
}

// Waits until the window is no longer listed (a killed program's window goes once the server has seen it go).
bool wait_gone(platform::DesktopWindows& windows, WindowHandle w) {
    return eventually([&] {
        bool listed = false;
        (void)windows.enumerate_top_level([&](WindowHandle each) { return !(listed = each == w); });
        return !listed;
    });
}

// The window of that title once it is shown: the window manager lists a window before it is mapped.
WindowHandle wait_for_shown(platform::DesktopWindows& windows, const std::u16string& title, pid_t pid = 0,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const WindowHandle w = wait_for_window(windows, title, pid, limit);
    return w && eventually([&] { return windows.is_visible(w); }) ? w : 0;
}

std::optional<std::vector<std::u16string>> tab_names(platform::Automation& automation, WindowHandle w) {
    auto search = automation.create_tab_search();
    return search ? search->tab_names(w) : std::nullopt;
}

TEST(MeetingWindows, TheMeetingProgramsWindowsAreClassifiedByTitleProcessAndClass) {
    auto s = open_services();
    ASSERT_TRUE(s.windows);
    ScratchDir dir("tw-meeting");
    struct Case {
        const char* program;
        const char* title;
        const char* window_class;
        std::optional<MeetingDetection> match;
    };
    const Case cases[] = {
        {"zoom", "Zoom Meeting 123 456 7890", "zoom",
         MeetingDetection{"zoom", "Zoom Meeting 123 456 7890", meeting::zoom_join_url("1234567890")}},
        {"teams-for-linux", "Weekly sync meeting | Microsoft Teams", "teams-for-linux",
         MeetingDetection{"teams", "Weekly sync meeting | Microsoft Teams", std::nullopt}},
        {"chromium", "Meet – abc-defg-hij - Chromium", "Chromium",
         MeetingDetection{"google_meet", "Meet – abc-defg-hij", std::nullopt}},
        {"firefox-esr", "Standup call | Microsoft Teams — Mozilla Firefox", "firefox-esr",
         MeetingDetection{"teams", "Standup call | Microsoft Teams", std::nullopt}},
        {"notes", "Zoom Meeting", "notes", std::nullopt},  // the title of a program that is no meeting client
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const fs::path program = program_named(dir, c.program);
        WindowHandle w = 0;
        {
            Background window(
                with_bridge(false, {program.string(), "--title", c.title, "--class", c.window_class}));
            w = wait_for_shown(*s.windows, utf8_to_utf16(c.title), window.pid());
            ASSERT_NE(w, 0);
            EXPECT_EQ(s.windows->process_image_name(w), utf8_to_utf16(c.program));
            EXPECT_EQ(s.windows->class_name(w, 256), utf8_to_utf16(c.window_class));
            const meeting::MeetingScan scan = meeting::scan_meeting_windows(*s.windows);
            EXPECT_EQ(scan.matched, c.match)
                << scan.titled_windows << " titled, " << scan.browser_windows << " of a browser";
            if (c.match) {
                EXPECT_EQ(scan.window, w);
            }
            EXPECT_EQ(meeting::find_meeting_window(*s.windows), c.match ? std::optional(w) : std::nullopt);
        }
        ASSERT_TRUE(wait_gone(*s.windows, w));
    }
}

TEST(MeetingTabs, TheTabsOfABrowserWindowAreReadThroughAccessibility) {
    auto s = open_services();
    ASSERT_TRUE(s.windows);
    auto automation = platform::atspi::make_automation(s.windows);
    ScratchDir dir("tw-meeting");
    const fs::path chromium = program_named(dir, "chromium");

    // A browser without the bridge shows no tabs; its window counts by its title alone.
    Background hidden(with_bridge(false, {chromium.string(), "--title", "Hidden - Chromium", "--tab",
                                          "Hidden", "--tab", "Meet – abc-defg-hij"}));
    const WindowHandle hidden_window = wait_for_shown(*s.windows, u"Hidden - Chromium");
    ASSERT_NE(hidden_window, 0);

    // Another with its meeting in a background tab: the window scan finds nothing, the tab scan finds it.
    std::optional<Background> shown(
        std::in_place, with_bridge(true, {chromium.string(), "--title", "Inbox - Chromium", "--tab", "Inbox",
                                          "--tab", "Meet – abc-defg-hij", "--tab", "Ünïcödé"}));
    const WindowHandle w = wait_for_shown(*s.windows, u"Inbox - Chromium");
    ASSERT_NE(w, 0);
    const meeting::MeetingScan scan = meeting::scan_meeting_windows(*s.windows);
    EXPECT_EQ(scan.matched, std::nullopt);
    EXPECT_EQ(scan.browser_windows, 2u);
    const std::vector<std::u16string> expected = {u"Inbox", u"Meet – abc-defg-hij", u"Ünïcödé"};
    EXPECT_TRUE(eventually([&] { return tab_names(*automation, w) == expected; }))
        << "tabs read: " << tab_names(*automation, w).value_or(std::vector<std::u16string>{}).size();
    EXPECT_TRUE(meeting::meeting_tab_open(*s.windows, automation.get()));
    EXPECT_EQ(tab_names(*automation, hidden_window), std::nullopt);

    // The same program started again (a new process, so the memo of its application is stale) with no meeting
    // among its tabs.
    shown.reset();
    ASSERT_TRUE(wait_gone(*s.windows, w));
    Background again(with_bridge(
        true, {chromium.string(), "--title", "Inbox - Chromium", "--tab", "Inbox", "--tab", "Weather"}));
    const WindowHandle w2 = wait_for_shown(*s.windows, u"Inbox - Chromium", again.pid());
    ASSERT_NE(w2, 0);
    EXPECT_TRUE(eventually([&] {
        return tab_names(*automation, w2) == std::vector<std::u16string>{u"Inbox", u"Weather"};
    }));
    EXPECT_FALSE(meeting::meeting_tab_open(*s.windows, automation.get()));
}

// Pages on 127.0.0.1, one per path, for as long as it lives: each request answered with its page (or 404)
// and its connection closed. Connections that send nothing (a browser's preconnects) wait without holding
// up the others.
class LocalPages {
  public:
    explicit LocalPages(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalPages() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // What the path answers from now on.
    void set(const std::string& path, std::string body) {
        std::lock_guard lk(mutex_);
        pages_[path] = std::move(body);
    }

  private:
    void serve() {
        std::map<int, std::string> clients;  // descriptor -> what it has sent
        while (!stop_) {
            std::vector<pollfd> wanted = {{listener_, POLLIN, 0}};
            for (const auto& [fd, _] : clients) wanted.push_back({fd, POLLIN, 0});
            if (::poll(wanted.data(), wanted.size(), 50) <= 0) continue;
            if (wanted[0].revents & POLLIN)
                if (int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) clients[fd];
            for (size_t i = 1; i < wanted.size(); ++i) {
                if (!wanted[i].revents) continue;
                const int fd = wanted[i].fd;
                char buf[4096];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                std::string& got = clients[fd];
                if (n > 0) got.append(buf, static_cast<size_t>(n));
                if (n > 0 && got.find("\r\n\r\n") == std::string::npos) continue;
                if (n > 0) answer(fd, got);
                ::close(fd);
                clients.erase(fd);
            }
        }
        for (const auto& [fd, _] : clients) ::close(fd);
    }
    void answer(int fd, const std::string& request) {
        const size_t start = request.find(' ') + 1, end = request.find(' ', start);
        std::string body = "not found", head = "404 Not Found";
        {
            std::lock_guard lk(mutex_);
            if (auto page = pages_.find(request.substr(start, end - start)); page != pages_.end()) {
                body = page->second;
                head = "200 OK";
            }
        }
        const std::string reply =
            "HTTP/1.1 " + head +
            "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
        (void)!::write(fd, reply.data(), reply.size());
    }

    std::mutex mutex_;
    std::map<std::string, std::string> pages_;  // with the mutex
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string page(const std::string& title) {
    return "<!doctype html><meta charset=\"utf-8\"><title>" + title + "</title><p>" + title + "</p>";
}

// Debian's Chromium with a fresh profile and the browser tests' flags against background networking, its
// accessibility forced on or left as a user's browser has it (off), opening the pages (the first one shown).
// Pages may use the microphone without asking (the session's default source, as a user's browser records
// their microphone).
Background chromium(const ScratchDir& profile, bool accessible, const std::vector<std::string>& urls) {
    std::vector<std::string> argv = {"chromium",
                                     "--user-data-dir=" + profile.path.string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-quic",
                                     "--disable-gpu",
                                     "--password-store=basic",
                                     "--use-fake-ui-for-media-stream"};
    if (accessible) argv.push_back("--force-renderer-accessibility");
    if (::geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium refuses to run as root otherwise
    argv.insert(argv.end(), urls.begin(), urls.end());
    return Background(with_bridge(true, argv));
}

const MeetingDetection kMeet{"google_meet", "Meet – abc-defg-hij", std::nullopt};

// A call of our own under the Meet page's title: it holds the microphone from its start until "/call" answers
// "off", as a call does until the user leaves it. It asks again every 250 ms (a background tab's timers run
// once a second).
const std::string kCallPage = R"(<!doctype html><meta charset="utf-8"><title>Meet – abc-defg-hij</title>
<p id="state">joining</p>
<script>
let call = null;
navigator.mediaDevices.getUserMedia({audio: true}).then((stream) => {
  call = stream;
  document.getElementById('state').textContent = 'in the call';
});
setInterval(async () => {
  const state = await fetch('/call').then((answer) => answer.text(), () => 'on');
  if (state === 'off' && call) {
    call.getTracks().forEach((track) => track.stop());
    call = null;
    document.getElementById('state').textContent = 'left';
  }
}, 250);
</script>)";

// Chromium showing two pages of 127.0.0.1 ("/notes", "/meet" or the call "/call-page") in two tabs, `first`
// in front, and its window once it bears `title`.
struct ChromiumWithPages {
    ChromiumWithPages(bool accessible, const char* first, const char* second, const std::u16string& title)
        : browser(chromium(profile, accessible, {pages.url(first), pages.url(second)})),
          window(s.windows ? wait_for_shown(*s.windows, title, 0, kBrowserStart) : 0) {}
    // Brings the other tab to the front (Ctrl+2 shows the second tab).
    bool show_second_tab() {
        return shell("xdotool windowactivate --sync " + std::to_string(window) + " key ctrl+2").has_value();
    }

    platform::x11::X11Services s = open_services();
    std::shared_ptr<platform::Automation> automation = platform::atspi::make_automation(s.windows);
    LocalPages pages{{{"/notes", page("Notes")},
                      {"/meet", page("Meet – abc-defg-hij")},
                      {"/call-page", kCallPage},
                      {"/call", "on"}}};
    ScratchDir profile{"tw-chromium"};
    Background browser;
    WindowHandle window;
};

TEST(MeetingChromium, AMeetCallInABackgroundTabIsFoundThroughAccessibility) {
    ChromiumWithPages c(true, "/notes", "/meet", u"Notes - Chromium");
    ASSERT_NE(c.window, 0);
    EXPECT_EQ(c.s.windows->process_image_name(c.window), u"chromium");

    EXPECT_EQ(meeting::scan_meeting_windows(*c.s.windows).matched, std::nullopt);
    EXPECT_TRUE(eventually([&] { return meeting::meeting_tab_open(*c.s.windows, c.automation.get()); },
                           std::chrono::seconds(60)));
    // Chromium's tab names carry the tab's state after the title; the Meet rule sees through it.
    const auto names = tab_names(*c.automation, c.window);
    ASSERT_TRUE(names);
    size_t meet_tabs = 0;
    for (const auto& name : *names) {
        const std::string lower = meeting::unicode_lowercase(name);
        if (meeting::browser_meeting_platform(lower, lower) == std::optional<std::string>("google_meet"))
            ++meet_tabs;
    }
    EXPECT_EQ(meet_tabs, 1u);

    // Brought to the front, the tab names the window, and the window scan finds the call by the title.
    ASSERT_TRUE(c.show_second_tab());
    EXPECT_TRUE(eventually([&] { return meeting::scan_meeting_windows(*c.s.windows).matched == kMeet; }));
}

TEST(MeetingChromium, WithoutAccessibilityTheWindowTitleAloneCounts) {
    ChromiumWithPages c(false, "/meet", "/notes", u"Meet – abc-defg-hij - Chromium");
    ASSERT_NE(c.window, 0);
    EXPECT_EQ(meeting::scan_meeting_windows(*c.s.windows).matched, kMeet);
    // Its frame may be on the bus, but no tab is.
    EXPECT_EQ(tab_names(*c.automation, c.window).value_or(std::vector<std::u16string>{}),
              std::vector<std::u16string>{});

    // With the call in the background nothing shows it any more.
    ASSERT_TRUE(c.show_second_tab());
    ASSERT_NE(wait_for_shown(*c.s.windows, u"Notes - Chromium"), 0);
    EXPECT_EQ(meeting::scan_meeting_windows(*c.s.windows).matched, std::nullopt);
    EXPECT_FALSE(meeting::meeting_tab_open(*c.s.windows, c.automation.get()));
}

// The sound server's record streams as the meeting detector asks for them: a process records while it, or a
// process it started, holds a stream that runs; a corked stream, another program's stream, or no server at
// all is no recording.
TEST(MeetingSoundCaptures, AProcessRecordsWhileItOrOneItStartedHoldsARunningStream) {
    auto captures = platform::pulse::make_sound_captures();
    const auto self = static_cast<uint32_t>(::getpid());
    Background idle({"sleep", "600"});
    EXPECT_FALSE(captures->recording(self));

    platform::pulse::RecordStream::Spec spec;
    spec.source = "microphone";
    spec.sample = pa_sample_spec{PA_SAMPLE_S16LE, 16000, 1};
    spec.name = "captures test";
    auto opened = platform::pulse::RecordStream::open(
        "", spec, {[](const void*, size_t, std::optional<std::chrono::steady_clock::time_point>) {}, {}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::pulse::RecordStream>>(opened));
    auto stream = std::move(std::get<0>(opened));
    EXPECT_FALSE(captures->recording(self));  // opened corked
    ASSERT_FALSE(stream->set_running(true).has_value());
    EXPECT_TRUE(captures->recording(self));
    EXPECT_FALSE(captures->recording(static_cast<uint32_t>(idle.pid())));
    stream.reset();
    EXPECT_TRUE(eventually([&] { return !captures->recording(self); }));

    // A shell that started a recorder records through it, and so does the test that started the shell.
    Background shell({"sh", "-c", "parecord --device=microphone /dev/null & wait"});
    EXPECT_TRUE(eventually([&] { return captures->recording(static_cast<uint32_t>(shell.pid())); }));
    EXPECT_TRUE(captures->recording(self));
    EXPECT_FALSE(captures->recording(static_cast<uint32_t>(idle.pid())));

    EXPECT_FALSE(platform::pulse::make_sound_captures("unix:/nonexistent/native")->recording(self));
}

// Chromium as people run it shows no tabs on the accessibility bus, but its call holds the microphone: the
// sound server lists the record stream of its audio service (a process the browser started) for as long as
// the call lasts, in a background tab too. (Chromium's fake capture device, --use-fake-device-for-media-stream,
// records nothing from the server, so the call records the session's microphone.)
TEST(MeetingChromium, ABackgroundCallWithoutAccessibilityLastsAsLongAsItHoldsTheMicrophone) {
    ChromiumWithPages c(false, "/call-page", "/notes", u"Meet – abc-defg-hij - Chromium");
    ASSERT_NE(c.window, 0);
    const uint32_t browser = c.s.windows->process_id(c.window);
    ASSERT_NE(browser, 0u);
    platform::Services services;
    services.windows = c.s.windows;
    services.automation = c.automation;
    services.sound_captures = platform::pulse::make_sound_captures();
    ASSERT_TRUE(eventually([&] { return services.sound_captures->recording(browser); }, kBrowserStart))
        << "the call never took the microphone";

    meeting::MeetingTracker tracker;
    EXPECT_EQ(meeting::poll_desktop(tracker, services).detected, kMeet);

    // The call in a background tab: neither the window nor a tab shows it, its microphone does.
    ASSERT_TRUE(c.show_second_tab());
    ASSERT_NE(wait_for_shown(*c.s.windows, u"Notes - Chromium"), 0);
    (void)shell("import -window root \"$TW_DESKTOP_ARTIFACTS/meeting-background-call.png\"");
    EXPECT_EQ(meeting::scan_meeting_windows(*c.s.windows).matched, std::nullopt);
    EXPECT_FALSE(meeting::meeting_tab_open(*c.s.windows, c.automation.get()));
    for (int poll = 0; poll < 4; ++poll) {
        const meeting::PollOutcome o = meeting::poll_desktop(tracker, services);
        EXPECT_FALSE(o.ended) << "poll " << poll;
        EXPECT_FALSE(o.detected) << "poll " << poll;
    }

    // The call ends: its record stream goes, and the meeting ends on the second poll without it.
    c.pages.set("/call", "off");
    ASSERT_TRUE(eventually([&] { return !services.sound_captures->recording(browser); },
                           std::chrono::seconds(60)));
    EXPECT_FALSE(meeting::poll_desktop(tracker, services).ended);
    EXPECT_TRUE(meeting::poll_desktop(tracker, services).ended);
}

}  // namespace
}  // namespace tw::testing
