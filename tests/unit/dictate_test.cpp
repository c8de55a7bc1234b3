// Local dictation at the command surface (the session, the HUD, cancel, live stop, stop and paste, the paste
// command) and local recognition (the filler filter, the time form, the speech model and the skips before
// inference). The capture and the loaded model are one per process: the tests leave the capture idle, and the
// model test comes last, checking what needs no model only while none is loaded.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "dictate/capture.hpp"
#include "dictate/commands.hpp"
#include "dictate/model.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace tw::dictate {
namespace {

namespace fs = std::filesystem;
using platform::WindowHandle;
using tw::testing::Answer;
using tw::testing::DeliveredEvent;
using tw::testing::TestApp;

Answer rejected(const std::string& text) {
    return {false, nlohmann::json(text).dump()};
}

platform::sim::SimWindow window(std::u16string title, uint32_t pid = 0) {
    platform::sim::SimWindow w;
    w.title = std::move(title);
    w.pid = pid;
    return w;
}

platform::sim::MicrophoneSettings manual_tone_mic() {
    platform::sim::MicrophoneSettings s;
    s.config = {1, 16000, platform::SampleFormat::F32};
    s.source = platform::sim::MicSource::tone(440, 0.5);
    s.pacing = platform::sim::Pacing::Manual;
    return s;
}

// The default desktop with a microphone that delivers only what a test feeds it.
platform::sim::World manual_world() {
    platform::sim::World w = platform::sim::default_world();
    EXPECT_TRUE(w.audio->microphone()->configure(manual_tone_mic()));
    return w;
}

// Stops the process-wide capture when the test ends, however it ends.
struct CaptureLeftIdle {
    ~CaptureLeftIdle() { (void)stop_capture(); }
};

bool capturing() {
    auto g = capture_state().lock();
    return g && (*g)->capturing;
}

// The folder of the models the build generates; none when the build did not say where it is.
std::optional<fs::path> test_model_dir() {
#ifdef TW_TEST_MODEL_DIR
    fs::path dir = TW_TEST_MODEL_DIR;
#else
    const char* env = std::getenv("TW_TEST_MODEL_DIR");
    if (!env || !*env) return std::nullopt;
    fs::path dir = env;
#endif
    std::error_code ec;
    if (!fs::exists(dir / "ggml-synthetic.bin", ec)) return std::nullopt;
    return dir;
}

// A resource folder of the test's own, named by $TALLOWICK_RESOURCE_DIR while it lives. Create it before the
// application that reads it and let it go after.
class ResourceDir {
  public:
    ResourceDir() {
        static int n = 0;
        dir_ = fs::path(::testing::TempDir()) /
               ("tw-dictate-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        fs::create_directories(dir_ / "resources");
        if (const char* old = std::getenv("TALLOWICK_RESOURCE_DIR")) old_ = old;
        ::setenv("TALLOWICK_RESOURCE_DIR", dir_.c_str(), 1);
        data_home_.emplace("XDG_DATA_HOME", (dir_ / "data").string());
    }
    ~ResourceDir() {
        if (old_)
            ::setenv("TALLOWICK_RESOURCE_DIR", old_->c_str(), 1);
        else
            ::unsetenv("TALLOWICK_RESOURCE_DIR");
        data_home_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }
    fs::path model() const { return dir_ / "resources" / "ggml-base.en.bin"; }

  private:
    fs::path dir_;
    std::optional<std::string> old_;
    // A data folder of its own, so that a model downloaded for the user is not found.
    std::optional<test::ScopedEnv> data_home_;
};

TEST(DictationHud, ItSitsCentredEightyPixelsAboveTheBottomEdge) {
    struct Case {
        uint32_t width, height;
        double scale, x, y;
    } cases[] = {
        {1920, 1080, 1.0, 790, 916},
        {2560, 1440, 1.25, 854, 988},
        {3840, 2160, 1.5, 1110, 1276},
        {1366, 768, 1.25, 376.4, 450.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                     std::to_string(c.scale));
        auto [x, y] = hud_position(c.width, c.height, c.scale);
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
    }
    // A HUD grown 1.5 times by its page for a larger text keeps its middle and its gap above the bottom.
    EXPECT_EQ(hud_position(1920, 1080, 1.0, 510, 126), (std::pair<double, double>{705, 874}));
}

// Placed through the HUD window, whose position is logical: on a primary display at 1.25 listed after another
// display, (854, 988) logical is (1068, 1235) physical.
TEST(DictationHud, TheStartPlacesItOnThePrimaryDisplay) {
    ASSERT_TRUE(stop_capture());
    CaptureLeftIdle idle;
    platform::sim::World world = manual_world();
    world.monitors = std::make_shared<platform::sim::SimMonitors>(
        std::vector<platform::MonitorInfo>{{"\\\\.\\DISPLAY2", -1920, 0, 1920, 1080, 1.0, false},
                                           {"\\\\.\\DISPLAY1", 0, 0, 2560, 1440, 1.25, true}});
    TestApp app(world);
    ASSERT_TRUE(app.world().windows->focus(app.world().windows->add(window(u"Notes"))));
    ASSERT_TRUE(app.call("dictate_start").ok);
    host::WindowState hud = app.handle().get_window(kHudLabel)->state();
    EXPECT_EQ(hud.x, 1068);
    EXPECT_EQ(hud.y, 1235);
    EXPECT_TRUE(hud.visible);
    EXPECT_EQ(app.call("dictate_cancel"), (Answer{true, "null"}));
}

// The application with an editor that has the focus and a microphone fed by hand.
class DictationSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(stop_capture());
        editor = app.world().windows->add(window(u"Notes - Editor", 4242));
        ASSERT_TRUE(app.world().windows->focus(editor));
    }
    void TearDown() override { EXPECT_TRUE(stop_capture()); }

    host::WindowState hud() { return app.handle().get_window(kHudLabel)->state(); }
    platform::sim::SimMicrophone& mic() { return *app.world().audio->microphone(); }
    std::vector<DeliveredEvent> hud_shown_events() {
        app.on_loop([] {});
        std::vector<DeliveredEvent> out;
        for (auto& e : app.events())
            if (e.event == "dictate://hud-shown") out.push_back(e);
        return out;
    }
    std::optional<ForegroundSnapshot> session_snapshot() {
        auto g = app.handle().state<DictateSession>().lock();
        EXPECT_TRUE(g);
        return g ? (*g)->snapshot : std::nullopt;
    }

    TestApp app{manual_world()};
    WindowHandle editor = 0;
};

TEST_F(DictationSession, StartShowsTheHudWithoutTakingTheFocus) {
    const bool main_focused = app.handle().get_window("main")->state().focused;
    ASSERT_FALSE(hud().visible);
    ::testing::internal::CaptureStderr();
    Answer started = app.call("dictate_start");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.ok) << started.json;

    auto snapshot = tw::json::decode<ForegroundSnapshot>(nlohmann::json::parse(started.json));
    EXPECT_EQ(snapshot.pid, 4242);
    EXPECT_EQ(snapshot.title, "Notes - Editor");
    EXPECT_EQ(snapshot.hwnd, editor);
    EXPECT_EQ(snapshot.bundle_id, std::nullopt);
    EXPECT_EQ(session_snapshot(), snapshot);
    EXPECT_NE(log.find("[dictate] session started \u2014 fg='Some(\"Notes - Editor\")' bundle='None'\n"),
              std::string::npos)
        << log;

    host::WindowState h = hud();
    EXPECT_TRUE(h.visible);
    EXPECT_FALSE(h.focused);
    EXPECT_EQ(h.x, 790);
    EXPECT_EQ(h.y, 916);
    EXPECT_EQ(app.world().windows->foreground(), editor);
    EXPECT_EQ(app.handle().get_window("main")->state().focused, main_focused);
    EXPECT_EQ(hud_shown_events(),
              (std::vector<DeliveredEvent>{{"dictate-hud", "dictate://hud-shown", "null"}}));
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "true"}));
    EXPECT_TRUE(capturing());
}

TEST_F(DictationSession, TheStartLogQuotesTheTitleWithItsControlCharactersEscaped) {
    ASSERT_TRUE(app.world().windows->set_title(editor, u"a\tb \u0085c\u009f \"q\" \u00a0\u00e9\u0100"));
    ::testing::internal::CaptureStderr();
    Answer started = app.call("dictate_start");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.ok) << started.json;
    EXPECT_NE(log.find("[dictate] session started \u2014 fg='Some(\"a\\tb \\u{85}c\\u{9f} \\\"q\\\" "
                       "\u00a0\u00e9\u0100\")' bundle='None'\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(app.call("dictate_cancel"), (Answer{true, "null"}));
}

TEST_F(DictationSession, ASecondStartIsRefusedAndTheFirstSessionStaysUntilCancelled) {
    ASSERT_TRUE(app.call("dictate_start").ok);
    WindowHandle other = app.world().windows->add(window(u"Other"));
    ASSERT_TRUE(app.world().windows->focus(other));
    EXPECT_EQ(app.call("dictate_start"), rejected("Audio capture already running"));
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "true"}));
    ASSERT_TRUE(session_snapshot());
    EXPECT_EQ(session_snapshot()->hwnd, editor);
    EXPECT_EQ(hud_shown_events().size(), 1u);

    EXPECT_EQ(app.call("dictate_cancel"), (Answer{true, "null"}));
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "false"}));
    EXPECT_FALSE(hud().visible);
    EXPECT_FALSE(capturing());
    EXPECT_EQ(mic().open_streams(), 0u);
    // On an idle session both still succeed, and hide a HUD that is shown.
    for (const char* cmd : {"dictate_cancel", "dictate_live_stop"}) {
        SCOPED_TRACE(cmd);
        ASSERT_TRUE(app.handle().get_window(kHudLabel)->show());
        EXPECT_EQ(app.call(cmd), (Answer{true, "null"}));
        EXPECT_FALSE(hud().visible);
    }

    Answer again = app.call("dictate_start");
    ASSERT_TRUE(again.ok) << again.json;
    EXPECT_EQ(nlohmann::json::parse(again.json)["hwnd"], other);
}

TEST_F(DictationSession, AFailedStartChangesNothing) {
    struct Case {
        const char* name;
        void (*arrange)(platform::sim::World&);
        void (*undo)(platform::sim::World&);
        std::string error;
    } cases[] = {
        {"no focused window", [](platform::sim::World& w) { w.windows->focus(0); },
         [](platform::sim::World&) {}, "No foreground window"},
        {"no microphone", [](platform::sim::World& w) { w.audio->microphone()->unplug(); },
         [](platform::sim::World& w) { w.audio->microphone()->plug(); }, "No input device available"},
        {"no configuration",
         [](platform::sim::World& w) {
             w.audio->microphone()->fail_config(platform::kBackendSpecific + std::string("x"));
         },
         [](platform::sim::World& w) { w.audio->microphone()->fail_config(std::nullopt); },
         std::string("Failed to get input config: ") + platform::kBackendSpecific + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(app.world());
        EXPECT_EQ(app.call("dictate_start"), rejected(c.error));
        c.undo(app.world());
        ASSERT_TRUE(app.world().windows->focus(editor));
        EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "false"}));
        EXPECT_FALSE(hud().visible);
        EXPECT_FALSE(capturing());
        EXPECT_TRUE(hud_shown_events().empty());
    }
}

TEST_F(DictationSession, WithoutTheHudWindowTheStartStillSucceeds) {
    ASSERT_TRUE(app.world().windows->set_title(editor, u""));
    ASSERT_TRUE(app.handle().get_window(kHudLabel)->close());
    ::testing::internal::CaptureStderr();
    Answer started = app.call("dictate_start");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.ok) << started.json;
    EXPECT_TRUE(nlohmann::json::parse(started.json)["title"].is_null());
    const auto missing = log.find("[dictate] no dictate-hud window found\n");
    const auto line = log.find("[dictate] session started \u2014 fg='None' bundle='None'\n");
    EXPECT_NE(missing, std::string::npos) << log;
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_LT(missing, line) << log;
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "true"}));
    EXPECT_EQ(app.call("dictate_cancel"), (Answer{true, "null"}));
}

TEST_F(DictationSession, LiveStopEndsTheSessionButNotTheMicrophone) {
    ASSERT_TRUE(app.call("dictate_start").ok);
    mic().feed(1600);
    EXPECT_EQ(app.call("dictate_live_stop"), (Answer{true, "null"}));
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "false"}));
    EXPECT_FALSE(hud().visible);
    EXPECT_TRUE(capturing());
    auto rms = [&] { return std::stod(app.call("dictate_current_rms").json); };
    const double before = rms();
    mic().feed(1600);
    EXPECT_GT(rms(), before);
    EXPECT_GT(before, 0.0);

    EXPECT_EQ(app.call("dictate_stop_and_paste"), rejected("No active dictation session"));
    EXPECT_TRUE(capturing());
    EXPECT_EQ(app.call("dictate_start"), rejected("Audio capture already running"));
    EXPECT_EQ(app.call("dictate_cancel"), (Answer{true, "null"}));
    EXPECT_TRUE(app.call("dictate_start").ok);
}

TEST_F(DictationSession, StopAndPasteWithNothingCapturedReportsAnEmptyDictation) {
    // No session: the HUD is left as it was.
    ASSERT_TRUE(app.handle().get_window(kHudLabel)->show());
    EXPECT_EQ(app.call("dictate_stop_and_paste"), rejected("No active dictation session"));
    EXPECT_TRUE(hud().visible);
    ASSERT_TRUE(app.handle().get_window(kHudLabel)->hide());

    ASSERT_TRUE(app.call("dictate_start").ok);
    // An argument that cannot be read rejects the call before the session is taken.
    EXPECT_EQ(
        app.call("dictate_stop_and_paste", R"({"restoreClipboardMs":-1})"),
        rejected("invalid args `restoreClipboardMs` for command `dictate_stop_and_paste`: invalid value: "
                 "integer `-1`, expected u64"));
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "true"}));
    EXPECT_TRUE(hud().visible);

    const bool model_was_loaded = model_loaded();
    Answer stopped = app.call("dictate_stop_and_paste", R"({"restoreClipboardMs":null})");
    ASSERT_TRUE(stopped.ok) << stopped.json;
    auto result = nlohmann::json::parse(stopped.json);
    EXPECT_EQ(result["transcribe"]["text"], "");
    EXPECT_EQ(result["transcribe"]["samples"], 0);
    EXPECT_EQ(result["transcribe"]["inference_ms"], 0);
    EXPECT_GE(result["transcribe"]["audio_duration_ms"].get<uint64_t>(), 20u);  // the stop's own pause
    EXPECT_TRUE(stopped.json.starts_with(R"({"transcribe":{"text":"","audio_duration_ms":)")) << stopped.json;
    EXPECT_TRUE(stopped.json.ends_with(
        R"(,"inference_ms":0,"samples":0},"paste":{"pasted":false,)"
        R"("secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":null}})"))
        << stopped.json;
    EXPECT_FALSE(hud().visible);
    EXPECT_FALSE(capturing());
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "false"}));
    EXPECT_EQ(model_loaded(), model_was_loaded);
}

TEST_F(DictationSession, PasteCommandReadsItsArgumentsAndAlwaysAnswersAPasteResult) {
    Answer captured = app.call("dictate_capture_foreground");
    ASSERT_TRUE(captured.ok) << captured.json;
    const std::string s = captured.json;
    WindowHandle other = app.world().windows->add(window(u"Other"));
    ASSERT_TRUE(app.world().windows->focus(other));
    app.world().clipboard->set("copied before");

    const std::string prefix = "invalid args `restoreClipboardMs` for command `dictate_paste`: ";
    struct Case {
        std::string args;
        Answer want;
    } cases[] = {
        {R"({"text":"hi","snapshot":[1,null,null,null]})",
         rejected("invalid args `snapshot` for command `dictate_paste`: invalid length 4, expected struct "
                  "ForegroundSnapshot with 5 elements")},
        {R"({"text":"hi","snapshot":)" + s + R"(,"restoreClipboardMs":-1})",
         rejected(prefix + "invalid value: integer `-1`, expected u64")},
        {R"({"text":"hi","snapshot":)" + s + R"(,"restoreClipboardMs":3.5})",
         rejected(prefix + "invalid type: floating point `3.5`, expected u64")},
        {R"({"snapshot":)" + s + "}", rejected("invalid args `text` for command `dictate_paste`: command "
                                               "dictate_paste missing required key text")},
        {R"({"text":" \n ","snapshot":)" + s + "}",
         {true,
          R"({"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":"No text to paste"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(app.call("dictate_paste", c.args), c.want);
    }
    EXPECT_EQ(app.world().keyboard->pastes(), 0u);
    EXPECT_EQ(app.world().clipboard->read_text().value(), "copied before");

    Answer pasted =
        app.call("dictate_paste", R"({"text":" hello\n","snapshot":)" + s + R"(,"restoreClipboardMs":0})");
    ASSERT_TRUE(pasted.ok) << pasted.json;
    auto r = nlohmann::json::parse(pasted.json);
    EXPECT_EQ(r["pasted"], true);
    EXPECT_EQ(r["clipboard_saved"], true);
    EXPECT_GE(r["latency_ms"].get<uint64_t>(), 80u);
    EXPECT_TRUE(r["error"].is_null());
    EXPECT_EQ(app.world().windows->contents(editor), "hello");
    // The session and the HUD are not the paste's business.
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "false"}));
    EXPECT_FALSE(hud().visible);
    // The restore runs on its own thread after its delay; a loaded machine may take long to get there.
    tw::testing::eventually([&] { return app.world().clipboard->read_text().value() == "copied before"; });
    EXPECT_EQ(app.world().clipboard->read_text().value(), "copied before");
}

TEST(Recognition, FillerOutputsAreDroppedAndSpeechTrimmed) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" [BLANK_AUDIO]", ""},
        {"[MUSIC]", ""},
        {"(Music)", ""},
        {"[ silence ]", ""},
        {"THANKS FOR WATCHING!", ""},
        {"thank you for watching.", ""},
        {"subscribe!", ""},
        {"You", ""},
        {"\u3000.\n", ""},
        {"", ""},
        {"you.", "you."},
        {"Thanks for watching", "Thanks for watching"},
        {"[Music] hello", "[Music] hello"},
        {"  Hello world.\r\n", "Hello world."},
        {" First. Second.", "First. Second."},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_non_speech(c.in), c.out) << '"' << c.in << '"';
}

// The quoted form of the log lines (the window title at the start, the recognised text).
TEST(Recognition, QuotedLogTextsEscapeC0C1AndDel) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"hello world", "\"hello world\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"\t\r\n", "\"\\t\\r\\n\""},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\0\\u{1}\\u{1f}\\u{7f}\""},
        {"\u0080\u0085\u009f", "\"\\u{80}\\u{85}\\u{9f}\""},
        {"a\u0085b", "\"a\\u{85}b\""},
        // Printable characters around the C1 block, and other characters whose UTF-8 has 80-9F bytes.
        {"~\u00a0\u00ff\u0100\u0180\u2192", "\"~\u00a0\u00ff\u0100\u0180\u2192\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

TEST(Recognition, ElapsedTimesUseTheLargestUnitThatFits) {
    using std::chrono::nanoseconds;
    struct Case {
        int64_t ns;
        const char* text;
    } cases[] = {
        {1'250'000'000, "1.25s"},
        {80'000'000, "80ms"},
        {12'500, "12.5\u00b5s"},
        {900, "900ns"},
        {0, "0ns"},
        {1'000'000'000, "1s"},
        {1'000'000'001, "1.000000001s"},
        {999'999, "999.999\u00b5s"},
        {1'500'001, "1.500001ms"},
        {61'000'000'000, "61s"},
    };
    for (const auto& c : cases) EXPECT_EQ(elapsed_text(nanoseconds(c.ns)), c.text) << c.ns;
}

std::vector<float> tone(size_t n, float amplitude) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = amplitude *
               static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000));
    return s;
}

// Last in this file: once loaded, the model stays loaded for the rest of the process.
// The processors the calling thread may use, for the life of the object: only `cpu`.
struct PinnedTo {
    cpu_set_t before;
    explicit PinnedTo(int cpu) {
        CPU_ZERO(&before);
        sched_getaffinity(0, sizeof before, &before);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~PinnedTo() { sched_setaffinity(0, sizeof before, &before); }
};

TEST(Recognition, ItsThreadsAreThoseOfTheFreeProcessorsItMayUseTwoAtLeastAndNeverMoreThanItsCount) {
    const int most = tw::dictate::recognition_threads();
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 8);
    for (int cap : {1, 2, most, 8}) {
        const int n = tw::dictate::threads_for_recognition(cap);
        EXPECT_GE(n, std::min(2, cap)) << cap;
        EXPECT_LE(n, cap) << cap;
    }
    // A process held to one processor has one core, and a recognition takes that one.
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int first = 0;
    while (!CPU_ISSET(first, &mine)) ++first;
    PinnedTo pinned(first);
    EXPECT_EQ(tw::dictate::recognition_threads(), 1);
    EXPECT_EQ(tw::dictate::threads_for_recognition(tw::dictate::recognition_threads()), 1);
}

TEST(Recognition, TheModelLoadsOnceFromAUsableFileAndRecognitionSkipsWhatIsNoSpeech) {
    const auto models = test_model_dir();
    const std::string not_loaded = "Whisper model not loaded \u2014 call load_model() first";
    std::optional<std::string> loaded_from;
    if (!model_loaded()) {
        EXPECT_EQ(transcribe({}).error(), not_loaded);
        EXPECT_EQ(transcribe(tone(32000, 0.3f)).error(), not_loaded);

        ResourceDir res;
        std::ofstream(res.dir() / "notes.txt") << "not a model";
        const std::string broken = "Failed to load whisper model: Failed to create a new whisper context.";
        EXPECT_EQ(load_model(res.dir() / "missing.bin").error(), "Whisper model file not found at " +
                                                                     (res.dir() / "missing.bin").string() +
                                                                     ". Did the bundle ship correctly?");
        EXPECT_EQ(load_model(res.dir() / "notes.txt").error(), broken);
        if (models) {
            EXPECT_EQ(load_model(*models / "ggml-broken.bin").error(), broken);
        }
        EXPECT_FALSE(model_loaded());

        // Through the commands, with the shipped file missing and then present.
        TestApp app;
        const std::string path = res.model().string();
        EXPECT_EQ(app.call("dictate_model_status"),
                  (Answer{true, R"({"available":false,"loaded":false,"path":")" + path +
                                    R"(","size_bytes":null})"}));
        EXPECT_EQ(app.call("dictate_warmup_model"),
                  rejected("Whisper model file not found at " + path + ". Did the bundle ship correctly?"));
        if (models) {
            fs::create_symlink(*models / "ggml-synthetic.bin", res.model());
            const auto size = fs::file_size(*models / "ggml-synthetic.bin");
            EXPECT_EQ(app.call("dictate_model_status"),
                      (Answer{true, R"({"available":true,"loaded":false,"path":")" + path +
                                        R"(","size_bytes":)" + std::to_string(size) + "}"}));
            EXPECT_EQ(app.call("dictate_warmup_model"), (Answer{true, "null"}));
            EXPECT_EQ(app.call("dictate_model_status"),
                      (Answer{true, R"({"available":true,"loaded":true,"path":")" + path +
                                        R"(","size_bytes":)" + std::to_string(size) + "}"}));
            loaded_from = path;
        }
    }
    if (!models) GTEST_SKIP() << "no generated test models (TW_TEST_MODEL_DIR)";
    if (!model_loaded()) {
        auto loaded = load_model(*models / "ggml-synthetic.bin");
        ASSERT_TRUE(loaded) << loaded.error();
        loaded_from = *loaded;
    }
    // Another path once a model is loaded: the first one's path, nothing read, nothing logged.
    ::testing::internal::CaptureStderr();
    auto again = load_model("/no/such/model.bin");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(again) << again.error();
    if (loaded_from) {
        EXPECT_EQ(*again, *loaded_from);
    }

    const float threshold = 0.00562f;
    std::vector<float> at_threshold(32000, 0.0f), below(32000, 0.0f),
        nan(32000, std::numeric_limits<float>::quiet_NaN());
    at_threshold[16000] = -threshold;
    below[16000] = std::nextafter(threshold, 0.0f);
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::string text;
        std::string log;  // a line written, or empty for none
    } cases[] = {
        {"no samples", {}, "", ""},
        {"silence", std::vector<float>(32000, 0.0f), "",
         "skipping inference \u2014 silent input (max_abs=0.00000)\n"},
        {"all NaN", nan, "", "skipping inference \u2014 silent input (max_abs=0.00000)\n"},
        {"a peak just under the threshold", below, "",
         "skipping inference \u2014 silent input (max_abs=0.00562)\n"},
        {"1599 samples", tone(1599, 0.5f), "", "skipping inference \u2014 too short (0.10s)\n"},
        {"a peak at the threshold", at_threshold, "hello world", "2.00s audio \u2192 \"hello world\" in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        auto text = transcribe(c.samples);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.text);
        if (c.log.empty())
            EXPECT_EQ(log.find("[dictate/whisper]"), std::string::npos) << log;
        else
            EXPECT_NE(log.find("[dictate/whisper] " + c.log), std::string::npos) << log;
    }

    // A silent dictation is recognised as nothing: no paste, the HUD hidden, the samples counted.
    CaptureLeftIdle idle;
    TestApp app(manual_world());
    auto silent = manual_tone_mic();
    silent.source = platform::sim::MicSource::silence();
    ASSERT_TRUE(app.world().audio->microphone()->configure(silent));
    ASSERT_TRUE(app.world().windows->focus(app.world().windows->add(window(u"Notes"))));
    ASSERT_TRUE(app.call("dictate_start").ok);
    app.world().audio->microphone()->feed(8000);
    Answer stopped = app.call("dictate_stop_and_paste");
    ASSERT_TRUE(stopped.ok) << stopped.json;
    auto result = nlohmann::json::parse(stopped.json);
    EXPECT_EQ(result["transcribe"]["text"], "");
    EXPECT_EQ(result["transcribe"]["samples"], 8000);
    EXPECT_EQ(
        result["paste"],
        nlohmann::json::parse(
            R"({"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":null})"));
    EXPECT_FALSE(app.handle().get_window(kHudLabel)->state().visible);
    EXPECT_EQ(app.world().keyboard->pastes(), 0u);

    // With the model loaded, a test recording refuses at once when the microphone cannot start.
    platform::sim::SimAudioHost busy(std::make_shared<platform::sim::SimMicrophone>(manual_tone_mic()));
    ASSERT_TRUE(start_capture(busy));
    EXPECT_EQ(app.call("dictate_test_transcribe", R"({"durationSecs":1})"),
              rejected("Audio capture already running"));
    ASSERT_TRUE(stop_capture());
    app.world().audio->microphone()->unplug();
    EXPECT_EQ(app.call("dictate_test_transcribe", R"({"durationSecs":1})"),
              rejected("No input device available"));
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs `check` in a process of its own, since a loaded model stays loaded for the rest of the process: the
// check answers what it found wrong, or nothing.
template <class F>
void in_own_process(F check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
            const std::string wrong = check();
            std::fprintf(stderr, "%s\n", wrong.empty() ? "check passed" : ("check failed: " + wrong).c_str());
            std::fflush(stderr);
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "check passed");
}

// A file that ends after its header holds none of the tensors the header calls for: it is refused, nothing is
// kept of it, and the next load reads the file again.
TEST(RecognitionModel, AFileCutAfterItsHeaderIsRefusedAndTheRepairedFileLoads) {
    const auto models = test_model_dir();
    if (!models) GTEST_SKIP() << "no generated test models (TW_TEST_MODEL_DIR)";
    in_own_process([&]() -> std::string {
        ResourceDir res;
        const std::string good = read_bytes(*models / "ggml-synthetic.bin");
        write_bytes(res.model(), good.substr(0, 48));
        TestApp app;
        const Answer refused = app.call("dictate_warmup_model");
        if (refused != rejected("Failed to load whisper model: Failed to create a new whisper context."))
            return "the cut file gave " + refused.json;
        if (model_loaded()) return "a model counts as loaded";
        write_bytes(res.model(), good);
        const Answer warmed = app.call("dictate_warmup_model");
        if (warmed != Answer{true, "null"}) return "the repaired file gave " + warmed.json;
        auto text = transcribe(tone(32000, 0.3f));
        if (!text || *text != "hello world") return "recognition gave " + (text ? *text : text.error());
        return "";
    });
}

// The vocabulary's space token renamed: every recognition that decodes throws inside the library (its blank
// suppression looks the space up with map::at). The failure ends that recognition only.
TEST(RecognitionModel, ARecognitionThatThrowsInsideTheLibraryLeavesTheContextUsable) {
    const auto models = test_model_dir();
    if (!models) GTEST_SKIP() << "no generated test models (TW_TEST_MODEL_DIR)";
    in_own_process([&]() -> std::string {
        std::string bytes = read_bytes(*models / "ggml-synthetic.bin");
        // Magic and 11 header fields, the mel filters' size and values, the token count, then each token
        // as its length and bytes: the single-byte tokens first, ' ' the 33rd.
        int32_t n_mel = 0, n_fft = 0;
        std::memcpy(&n_mel, bytes.data() + 48, 4);
        std::memcpy(&n_fft, bytes.data() + 52, 4);
        const size_t space = 56 + static_cast<size_t>(n_mel) * static_cast<size_t>(n_fft) * 4 + 4 + 32 * 5 + 4;
        if (bytes.at(space) != ' ') return "no space token where expected";
        bytes[space] = '!';
        ResourceDir res;
        write_bytes(res.model(), bytes);
        if (auto loaded = load_model(res.model()); !loaded) return "load: " + loaded.error();
        for (int i = 0; i < 2; ++i) {
            try {
                auto text = transcribe(tone(32000, 0.3f));
                return "recognition " + std::to_string(i + 1) + " gave " + (text ? *text : text.error());
            } catch (const std::out_of_range&) {
            }
        }
        // 0.1 s runs the library to its end without decoding a token.
        auto shortest = transcribe(tone(1600, 0.3f));
        if (!shortest || !shortest->empty())
            return "the shortest recognition gave " + (shortest ? *shortest : shortest.error());
        return "";
    });
}

}  // namespace
}  // namespace tw::dictate
