// The simulated desktop's windows, keyboard and microphone, and their world-file sections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "sim/world.hpp"

namespace tw::platform::sim {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- windows

struct Desk {
    std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
    std::shared_ptr<SimClipboard> clipboard = std::make_shared<SimClipboard>();
    SimKeyboard keyboard{windows, clipboard};
    WindowHandle notepad = windows->add({u"Untitled - Notepad", "Notepad", "notepad.exe", 4242});
    WindowHandle elevated =
        windows->add({.title = u"Administrator: Command Prompt", .pid = 77, .refuses_focus = true});
    WindowHandle browser = windows->add({u"Inbox - Browser", "Chrome_WidgetWin_1", "browser.exe", 900});
    Desk() { windows->focus(notepad); }
};

// What the simulated desktop leaves to others: the credentials and the processes are the program's (or a
// test's), URL schemes go to its registry, and it lists no record streams. A service added to `Services`
// shows up here until the simulation has it.
TEST(SimWorld, HasEveryServiceButThoseItLeavesToOthers) {
    EXPECT_EQ(missing_services(default_world().services()),
              (std::vector<std::string>{"url_schemes", "credentials", "processes", "sound_captures"}));
}

TEST(SimWindows, ForegroundFollowsTheSystemsRules) {
    Desk d;
    WindowHandle closed = d.windows->add({u"Gone", "", "gone.exe", 5});
    ASSERT_TRUE(d.windows->close(closed));
    EXPECT_NE(d.notepad, 0);
    EXPECT_EQ(d.windows->foreground(), d.notepad);
    EXPECT_EQ(d.windows->process_id(d.notepad), 4242u);
    EXPECT_EQ(d.windows->text(d.notepad, 256), u"Untitled - Notepad");
    EXPECT_EQ(d.windows->process_id(closed), 0u);
    EXPECT_EQ(d.windows->text(closed, 256), u"");

    struct Case {
        const char* name;
        WindowHandle target;
        bool granted;
        WindowHandle foreground_after;
    };
    const Case cases[] = {
        {"another window", d.browser, true, d.browser},
        {"a window that refuses", d.elevated, false, d.browser},
        {"a closed window", closed, false, d.browser},
        {"no window", 0, false, d.browser},
        {"back to the first", d.notepad, true, d.notepad},
    };
    for (const auto& c : cases) {
        const auto focused = d.windows->set_foreground(c.target);
        EXPECT_EQ(bool(focused), c.granted) << c.name;
        if (!focused) {
            EXPECT_EQ(focused.error().message, "likely an elevated window") << c.name;
        }
        EXPECT_EQ(d.windows->foreground(), c.foreground_after) << c.name;
    }
    EXPECT_EQ(d.windows->z_order().front(), d.notepad);
    EXPECT_EQ(d.windows->foreground_requests().size(), std::size(cases));

    // Closing the focused window leaves none focused; handles are not reused.
    ASSERT_TRUE(d.windows->close(d.notepad));
    EXPECT_EQ(d.windows->foreground(), 0);
    EXPECT_FALSE(d.windows->set_foreground(d.notepad));
    EXPECT_NE(d.windows->add({}), d.notepad);
}

TEST(SimWindows, CaptionIsCutToTheBufferLessItsTerminator) {
    std::u16string long_title(300, u'a');
    std::u16string split = std::u16string(254, u'b') + u"\U0001F600" + u"tail";  // the pair at units 254-255
    struct Case {
        std::u16string title;
        size_t max_units;
        std::u16string expected;
    };
    const Case cases[] = {
        {long_title, 256, std::u16string(255, u'a')},
        {split, 256, split.substr(0, 255)},
        {u"short", 256, u"short"},
        {u"short", 3, u"sh"},
        {u"short", 1, u""},
        {u"short", 0, u""},
        {std::u16string(u"lone \xD800 unit"), 256, std::u16string(u"lone \xD800 unit")},
    };
    SimWindows windows;
    WindowHandle h = windows.add({});
    for (const auto& c : cases) {
        windows.set_title(h, c.title);
        EXPECT_EQ(windows.text(h, c.max_units), c.expected) << c.max_units;
    }
    windows.set_title(h, split);
    std::string title = utf16_to_utf8(windows.text(h, 256));
    EXPECT_EQ(title.substr(title.size() - 3), "\xEF\xBF\xBD");  // the cut left half a pair
}

TEST(SimWindows, Utf8BecomesUtf16) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"h\xC3\xA9llo", u"h\u00e9llo"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\xF0\x9F\x91\x8B", u"\U0001F44B"},
        {"a\x80z", u"a\ufffdz"},
        {"\xE2\x82", u"\ufffd"},
        {std::string("\0x", 2), std::u16string(u"\0x", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf16(c.in), c.out) << debug_quoted(c.in);
}

// ---------------------------------------------------------------- keyboard

KeyEvent vk_down(uint16_t vk) {
    return {vk, 0, true};
}
KeyEvent vk_up(uint16_t vk) {
    return {vk, 0, false};
}
KeyEvent unit_down(char16_t u) {
    return {0, u, true};
}
KeyEvent unit_up(char16_t u) {
    return {0, u, false};
}

TEST(SimKeyboard, ModifiersAndNamedKeysGoAsTheSystemsVirtualKeys) {
    const std::pair<Key, uint16_t> table[] = {
        {Key::mod(Modifier::Shift), 0x10},      {Key::mod(Modifier::Control), 0x11},
        {Key::mod(Modifier::Alt), 0x12},        {Key::mod(Modifier::Super), 0x5B},
        {Key::key(NamedKey::Tab), 0x09},        {Key::key(NamedKey::Enter), 0x0D},
        {Key::key(NamedKey::Backspace), 0x08},  {Key::key(NamedKey::Escape), 0x1B},
        {Key::key(NamedKey::Insert), 0x2D},     {Key::key(NamedKey::Delete), 0x2E},
        {Key::key(NamedKey::Home), 0x24},       {Key::key(NamedKey::End), 0x23},
        {Key::key(NamedKey::PageUp), 0x21},     {Key::key(NamedKey::PageDown), 0x22},
        {Key::key(NamedKey::Left), 0x25},       {Key::key(NamedKey::Up), 0x26},
        {Key::key(NamedKey::Right), 0x27},      {Key::key(NamedKey::Down), 0x28},
    };
    Desk d;
    auto synth = d.keyboard.create();
    ASSERT_TRUE(synth);
    std::vector<KeyEvent> expected;
    for (const auto& [key, vk] : table) {
        EXPECT_EQ(virtual_key(key), vk);
        ASSERT_TRUE((*synth)->key(key, KeyAction::Click));
        expected.push_back(vk_down(vk));
        expected.push_back(vk_up(vk));
    }
    EXPECT_EQ(d.keyboard.events(), expected);
    EXPECT_EQ(virtual_key(Key::ch('v')), std::nullopt) << "a character's key is the layout's";
}

TEST(SimKeyboard, CtrlVPastesTheClipboardIntoTheFocusedWindow) {
    for (Key v : {Key::ch('v')}) {
        Desk d;
        d.clipboard->set("dictated h\xC3\xA9llo \xF0\x9F\x91\x8B\nsecond line");
        {
            auto synth = d.keyboard.create();
            ASSERT_TRUE(synth);
            ASSERT_TRUE((*synth)->key(Key::mod(Modifier::Control), KeyAction::Press));
            ASSERT_TRUE((*synth)->key(v, KeyAction::Click));
            ASSERT_TRUE((*synth)->key(Key::mod(Modifier::Control), KeyAction::Release));
        }
        EXPECT_EQ(d.windows->contents(d.notepad), "dictated h\xC3\xA9llo \xF0\x9F\x91\x8B\nsecond line");
        EXPECT_EQ(d.windows->contents(d.browser), "");
        EXPECT_EQ(d.keyboard.pastes(), 1u);
        EXPECT_TRUE(d.keyboard.held().empty());
        EXPECT_EQ(d.keyboard.events(),
                  (std::vector<KeyEvent>{vk_down(kVkControl), vk_down('V'), vk_up('V'), vk_up(kVkControl)}));
    }
}

TEST(SimKeyboard, KeysWithoutAModifierTypeTheirCharacter) {
    Desk d;
    auto synth = std::move(d.keyboard.create()).value();
    ASSERT_TRUE(synth->key(Key::ch('v'), KeyAction::Click));  // no Ctrl: just a "v"
    ASSERT_TRUE(synth->key(Key::mod(Modifier::Shift), KeyAction::Press));
    ASSERT_TRUE(synth->key(Key::ch('k'), KeyAction::Click));
    ASSERT_TRUE(synth->key(Key::mod(Modifier::Shift), KeyAction::Release));
    ASSERT_TRUE(synth->key(Key::ch(U'\u00e9'), KeyAction::Click));  // not on the layout: a Unicode event
    EXPECT_EQ(d.windows->contents(d.notepad), "vK\xC3\xA9");
    EXPECT_EQ(d.keyboard.events().back(), unit_up(u'\u00e9'));
    EXPECT_EQ(d.keyboard.pastes(), 0u);
}

TEST(SimKeyboard, TextIsOneBatchWithTabAndLineFeedAsKeys) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<KeyEvent> events;
        std::string landed;
    };
    const Case cases[] = {
        {"tab and line feed",
         "a\tb\n",
         {unit_down(u'a'), unit_up(u'a'), vk_down(kVkTab), vk_up(kVkTab), unit_down(u'b'), unit_up(u'b'),
          vk_down(kVkReturn), vk_up(kVkReturn)},
         "a\tb\n"},
        {"carriage return is a character", "\r", {unit_down(u'\r'), unit_up(u'\r')}, "\r"},
        {"outside the BMP: two units",
         "\xF0\x9F\x98\x80",
         {unit_down(0xD83D), unit_up(0xD83D), unit_down(0xDE00), unit_up(0xDE00)},
         "\xF0\x9F\x98\x80"},
        {"one blank", " ", {unit_down(u' '), unit_up(u' ')}, " "},
        {"empty", "", {}, ""},
    };
    for (const auto& c : cases) {
        Desk d;
        auto synth = std::move(d.keyboard.create()).value();
        ASSERT_TRUE(synth->text(c.text)) << c.name;
        EXPECT_EQ(d.keyboard.events(), c.events) << c.name;
        EXPECT_EQ(d.windows->contents(d.notepad), c.landed) << c.name;
        EXPECT_TRUE(d.keyboard.held().empty()) << c.name;
    }
}

TEST(SimKeyboard, TextWithANullCharacterIsRefusedBeforeAnythingIsSent) {
    Desk d;
    auto synth = std::move(d.keyboard.create()).value();
    auto r = synth->text(std::string("ab\0c", 4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the text contained a null byte");
    EXPECT_TRUE(d.keyboard.events().empty());
    EXPECT_EQ(d.windows->contents(d.notepad), "");
}

TEST(SimKeyboard, DiscardingTheSynthesiserReleasesWhatItHolds) {
    Desk d;
    {
        auto synth = std::move(d.keyboard.create()).value();
        ASSERT_TRUE(synth->key(Key::mod(Modifier::Control), KeyAction::Press));
        ASSERT_TRUE(synth->key(Key::mod(Modifier::Shift), KeyAction::Press));
        EXPECT_EQ(d.keyboard.held(), (std::vector<KeyEvent>{vk_down(kVkControl), vk_down(kVkShift)}));
    }
    EXPECT_TRUE(d.keyboard.held().empty());
    auto events = d.keyboard.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], vk_up(kVkShift));
    EXPECT_EQ(events[3], vk_up(kVkControl));
}

// Win+H with a failure in the "h" click: the error comes back and Win (and a half-clicked "h") is released.
TEST(SimKeyboard, FailuresLeaveNoKeyHeldOnceDiscarded) {
    struct Case {
        const char* name;
        std::function<void(SimKeyboard&)> inject;
        size_t toggles;  // the "h" went down with Win held
    };
    const Case cases[] = {
        {"every event of the key", [](SimKeyboard& k) { k.fail_key(Key::ch('h'), "input refused"); }, 0},
        {"the click's press", [](SimKeyboard& k) { k.fail_event(2, "input refused"); }, 0},
        {"the click's release", [](SimKeyboard& k) { k.fail_event(3, "input refused"); }, 1},
    };
    for (const auto& c : cases) {
        Desk d;
        c.inject(d.keyboard);
        {
            auto synth = std::move(d.keyboard.create()).value();
            ASSERT_TRUE(synth->key(Key::mod(Modifier::Super), KeyAction::Press)) << c.name;
            auto r = synth->key(Key::ch('h'), KeyAction::Click);
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), "input refused") << c.name;
            EXPECT_FALSE(d.keyboard.held().empty()) << c.name;
        }
        EXPECT_TRUE(d.keyboard.held().empty()) << c.name;
        EXPECT_EQ(d.keyboard.voice_typing_toggles(), c.toggles) << c.name;
    }
    Desk d;
    {
        auto synth = std::move(d.keyboard.create()).value();
        ASSERT_TRUE(synth->key(Key::mod(Modifier::Super), KeyAction::Press));
        ASSERT_TRUE(synth->key(Key::ch('h'), KeyAction::Click));
        ASSERT_TRUE(synth->key(Key::mod(Modifier::Super), KeyAction::Release));
    }
    EXPECT_EQ(d.keyboard.voice_typing_toggles(), 1u);
    EXPECT_EQ(d.windows->contents(d.notepad), "");
}

TEST(SimKeyboard, AFailedBatchKeepsWhatArrivedBeforeTheFailure) {
    Desk d;
    d.keyboard.fail_event(3, "the system took 2 of 6 events");
    auto synth = std::move(d.keyboard.create()).value();
    auto r = synth->text("abc");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the system took 2 of 6 events");
    EXPECT_EQ(d.windows->contents(d.notepad), "a");
    EXPECT_TRUE(d.keyboard.held().empty());
    ASSERT_TRUE(synth->text("d"));  // an injected event failure happens once
    EXPECT_EQ(d.windows->contents(d.notepad), "ad");
}

TEST(SimKeyboard, TextsTypedAtTheSameTimeStayInOnePieceEach) {
    Desk d;
    constexpr size_t kPiece = 16, kTexts = 200;
    std::atomic<int> ready{0};
    auto typist = [&](char c) {
        auto synth = std::move(d.keyboard.create()).value();
        ++ready;
        while (ready < 2) std::this_thread::yield();
        for (size_t i = 0; i < kTexts; ++i) ASSERT_TRUE(synth->text(std::string(kPiece, c)));
    };
    std::thread a(typist, 'x');
    std::thread b(typist, 'y');
    a.join();
    b.join();
    std::string landed = d.windows->contents(d.notepad);
    ASSERT_EQ(landed.size(), 2 * kPiece * kTexts);
    size_t torn = 0;
    for (size_t i = 0; i < landed.size(); i += kPiece)
        torn += landed.substr(i, kPiece) != std::string(kPiece, landed[i]);
    EXPECT_EQ(torn, 0u);
}

// ---------------------------------------------------------------- microphone

// Collects what a stream delivers, with the thread it ran on.
template <class T>
struct Sink {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<T>> buffers;
    std::vector<std::string> errors;
    std::thread::id thread;

    DataCallback<T> data() {
        return [this](std::span<const T> s) {
            std::lock_guard lk(mutex);
            buffers.emplace_back(s.begin(), s.end());
            thread = std::this_thread::get_id();
            cv.notify_all();
        };
    }
    ErrorCallback error() {
        return [this](const std::string& e) {
            std::lock_guard lk(mutex);
            errors.push_back(e);
            thread = std::this_thread::get_id();
        };
    }
    std::vector<T> all() {
        std::lock_guard lk(mutex);
        std::vector<T> out;
        for (auto& b : buffers) out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

std::shared_ptr<const AudioClip> clip(uint32_t rate, uint16_t channels, std::vector<float> samples) {
    return std::make_shared<const AudioClip>(AudioClip{rate, channels, std::move(samples)});
}

MicrophoneSettings manual(StreamConfig config, MicSource source = {}) {
    MicrophoneSettings s;
    s.config = config;
    s.stream_formats = {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16};
    s.source = std::move(source);
    s.pacing = Pacing::Manual;
    return s;
}

template <class T>
Result<std::unique_ptr<InputStream>> build(SimMicrophone& mic, Sink<T>& sink, StreamConfig config) {
    if constexpr (std::is_same_v<T, float>)
        return mic.build_input_stream_f32(config, sink.data(), sink.error());
    if constexpr (std::is_same_v<T, int16_t>)
        return mic.build_input_stream_i16(config, sink.data(), sink.error());
    if constexpr (std::is_same_v<T, uint16_t>)
        return mic.build_input_stream_u16(config, sink.data(), sink.error());
}

template <class T>
std::vector<T> capture(MicSource source, uint16_t channels, size_t frames) {
    StreamConfig config{channels, 16000, SampleFormat::F32};
    SimMicrophone mic(manual(config, std::move(source)));
    Sink<T> sink;
    auto stream = build(mic, sink, config);
    EXPECT_TRUE(stream) << stream.error();
    if (!stream) return {};
    EXPECT_TRUE((*stream)->play());
    EXPECT_EQ(mic.feed(frames), 1u);
    EXPECT_NE(sink.thread, std::this_thread::get_id());
    return sink.all();
}

TEST(SimMicrophone, StreamsDeliverRawSamplesOfTheirFormat) {
    std::vector<float> values{-1.0f, -0.5f, 0.0f, 0.5f, 32767.0f / 32768, 1.0f};
    auto source = MicSource::of_clip(clip(16000, 1, values), false);
    EXPECT_EQ(capture<float>(source, 1, 6), values);
    EXPECT_EQ(capture<int16_t>(source, 1, 6), (std::vector<int16_t>{-32768, -16384, 0, 16384, 32767, 32767}));
    EXPECT_EQ(capture<uint16_t>(source, 1, 6), (std::vector<uint16_t>{0, 16384, 32768, 49152, 65535, 65535}));
}

TEST(SimMicrophone, SourcesFillTheRequestedFrames) {
    auto stereo = clip(16000, 2, {0.1f, -0.1f, 0.2f, -0.2f});
    // Past its end a clip is silent, or starts again when it loops.
    EXPECT_EQ(capture<float>(MicSource::of_clip(stereo, false), 2, 3),
              (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f, 0, 0}));
    EXPECT_EQ(capture<float>(MicSource::of_clip(stereo, true), 2, 3),
              (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f, 0.1f, -0.1f}));
    EXPECT_EQ(capture<float>(MicSource::silence(), 2, 2), (std::vector<float>(4, 0.0f)));
    // 4000 Hz at 16000 Hz: a quarter turn per frame, the same on both channels.
    auto tone = capture<float>(MicSource::tone(4000, 0.5), 2, 4);
    ASSERT_EQ(tone.size(), 8u);
    const float expected[] = {0.0f, 0.5f, 0.0f, -0.5f};
    for (size_t f = 0; f < 4; ++f) {
        EXPECT_NEAR(tone[2 * f], expected[f], 1e-6) << f;
        EXPECT_EQ(tone[2 * f], tone[2 * f + 1]) << f;
    }
}

TEST(SimMicrophone, ManualPacingDeliversExactlyWhatIsFed) {
    StreamConfig config{1, 16000, SampleFormat::F32};
    std::vector<float> ramp(100);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 128;
    SimMicrophone mic(manual(config, MicSource::of_clip(clip(16000, 1, ramp), false)));
    Sink<float> sink;
    auto stream = std::move(mic.build_input_stream_f32(config, sink.data(), sink.error())).value();
    EXPECT_EQ(mic.feed(10), 0u);  // built, not playing
    ASSERT_TRUE(stream->play());
    EXPECT_EQ(mic.playing_streams(), 1u);
    for (size_t n : {3, 0, 5}) EXPECT_EQ(mic.feed(n), 1u);
    ASSERT_EQ(sink.buffers.size(), 3u);
    EXPECT_EQ(sink.buffers[0], (std::vector<float>(ramp.begin(), ramp.begin() + 3)));
    EXPECT_TRUE(sink.buffers[1].empty());
    EXPECT_EQ(sink.buffers[2], (std::vector<float>(ramp.begin() + 3, ramp.begin() + 8)));

    // A second stream on the same device reads the source from its own start.
    Sink<float> second;
    auto other = std::move(mic.build_input_stream_f32(config, second.data(), second.error())).value();
    ASSERT_TRUE(other->play());
    EXPECT_EQ(mic.feed(2), 2u);
    EXPECT_EQ(second.all(), (std::vector<float>(ramp.begin(), ramp.begin() + 2)));
    EXPECT_EQ(sink.buffers.back(), (std::vector<float>(ramp.begin() + 8, ramp.begin() + 10)));

    stream.reset();
    other.reset();
    EXPECT_EQ(mic.open_streams(), 0u);
    EXPECT_EQ(mic.feed(4), 0u);
}

TEST(SimMicrophone, RealtimeStreamStopsForGoodWhenDestroyed) {
    MicrophoneSettings s;
    s.config = {2, 8000, SampleFormat::F32};
    s.source = MicSource::tone(440, 0.5);
    SimMicrophone mic(s);
    Sink<float> sink;
    auto data = sink.data();
    std::atomic<bool> inside{false};
    // Held by the callback alone: it is free again once the stream has let go of its callback.
    auto held = std::make_shared<int>();
    const std::weak_ptr<int> callback_alive = held;
    // A callback slower than the buffer period: the capture thread is inside it nearly all the time.
    auto slow = [&, held = std::move(held)](std::span<const float> s) {
        inside = true;
        data(s);
        std::this_thread::sleep_for(15ms);
        inside = false;
    };
    auto stream = std::move(mic.build_input_stream_f32(s.config, std::move(slow), sink.error())).value();
    ASSERT_TRUE(stream->play());
    {
        std::unique_lock lk(sink.mutex);
        ASSERT_TRUE(sink.cv.wait_for(lk, 10s, [&] { return sink.buffers.size() >= 3; }));
        for (const auto& b : sink.buffers) EXPECT_EQ(b.size(), 2u * 80);  // 10 ms of stereo at 8000 Hz
    }
    stream.reset();
    EXPECT_FALSE(inside);
    // Nothing can call it any more: no thread is inside it, and no one keeps it.
    EXPECT_TRUE(callback_alive.expired());
    EXPECT_EQ(mic.open_streams(), 0u);
}

// A driver that hands buffers over late: the world's delivery settings, every third buffer 80 ms late with the
// ones behind it waiting, the samples where they would be on time (only lower bounds of the times are checked:
// a loaded machine delivers later, never earlier).
TEST(SimMicrophone, ALateDeliveryKeepsTheSamplesInPlaceAndHandsTheBuffersOverLater) {
    auto world = parse_world(nlohmann::json::parse(R"({"microphone": {"rate": 8000, "buffer_frames": 80,
        "source": {"tone_hz": 440, "amplitude": 0.5},
        "delivery": {"late_every": 3, "late_ms": 80, "jitter_ms": 5, "clock_ppm": -100, "seed": 7}}})"));
    ASSERT_TRUE(world) << world.error();
    auto& mic = *world->audio->microphone();
    EXPECT_EQ(mic.settings().delivery, (Delivery{5, 3, 80, -100.0, 7}));
    Sink<float> sink;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    auto data = sink.data();
    auto stream = std::move(mic.build_input_stream_f32(mic.settings().config,
                                                        [&](std::span<const float> s) {
                                                            arrivals.push_back(std::chrono::steady_clock::now());
                                                            data(s);
                                                        },
                                                        sink.error()))
                      .value();
    ASSERT_TRUE(stream->play());
    {
        std::unique_lock lk(sink.mutex);
        ASSERT_TRUE(sink.cv.wait_for(lk, 10s, [&] { return sink.buffers.size() >= 6; }));
    }
    stream.reset();
    const auto started = *mic.last_play_started();
    for (size_t b = 0; b < 6; ++b) {
        // Buffer b is taken by (b + 1) × 10 ms of the device's clock; buffers 2 and 5 come 80 ms late, and the
        // two after buffer 2 wait for it.
        auto due = started + std::chrono::microseconds(10'000 * (b + 1));
        if (b >= 2) due = started + 30ms + 80ms;
        if (b >= 5) due = started + 60ms + 80ms;
        EXPECT_GE(arrivals[b], due) << b;
    }
    const auto all = sink.all();
    for (size_t i = 0; i < 6 * 80; ++i)
        ASSERT_NEAR(all[i], 0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / 8000), 1e-6) << i;
}

TEST(SimMicrophone, EachStepFailsAsTheDeviceLayerWould) {
    StreamConfig config{1, 48000, SampleFormat::F32};
    struct Case {
        const char* name;
        std::function<void(SimMicrophone&)> inject;
        std::string config_error, build_error, play_error;
    };
    const std::string backend = std::string(kBackendSpecific) + "0x88890004";
    const Case cases[] = {
        {"no usable stream type", [](SimMicrophone& m) { m.fail_config(kStreamTypeUnsupported); },
         kStreamTypeUnsupported, "", ""},
        {"invalid argument", [](SimMicrophone& m) { m.fail_build(kInvalidArgument); }, "", kInvalidArgument,
         ""},
        {"backend failure", [&](SimMicrophone& m) { m.fail_build(backend); }, "", backend, ""},
        {"float refused by an I16 device",
         [](SimMicrophone& m) {
             auto s = m.settings();
             s.config.format = SampleFormat::I16;
             s.stream_formats.clear();
             ASSERT_TRUE(m.configure(s));
         },
         "", kStreamConfigUnsupported, ""},
        {"another rate",
         [](SimMicrophone& m) {
             auto s = m.settings();
             s.config.sample_rate = 44100;
             ASSERT_TRUE(m.configure(s));
         },
         "", kStreamConfigUnsupported, ""},
        {"start refused", [](SimMicrophone& m) { m.fail_play(kStreamDeviceGone); }, "", "",
         kStreamDeviceGone},
    };
    for (const auto& c : cases) {
        SimMicrophone mic(manual(config));
        c.inject(mic);
        auto got = mic.default_input_config();
        EXPECT_EQ(got ? "" : got.error(), c.config_error) << c.name;
        Sink<float> sink;
        auto stream = mic.build_input_stream_f32(config, sink.data(), sink.error());
        EXPECT_EQ(stream ? "" : stream.error(), c.build_error) << c.name;
        if (!stream) continue;
        auto played = (*stream)->play();
        EXPECT_EQ(played ? "" : played.error(), c.play_error) << c.name;
    }
    // An I32 device reports its format; the system refuses it.
    SimMicrophone i32(manual({2, 96000, SampleFormat::I32}));
    EXPECT_EQ(i32.default_input_config()->format, SampleFormat::I32);
    EXPECT_EQ(sample_format_name(SampleFormat::I32), "I32");
}

TEST(SimMicrophone, ErrorsAndUnplugReachTheStreamMidway) {
    StreamConfig config{1, 16000, SampleFormat::F32};
    auto mic = std::make_shared<SimMicrophone>(manual(config, MicSource::tone(100, 0.1)));
    SimAudioHost host(mic);
    EXPECT_EQ(host.name(), "sim");
    ASSERT_EQ(host.default_input_device(), mic);
    Sink<float> sink;
    auto stream = std::move(mic->build_input_stream_f32(config, sink.data(), sink.error())).value();
    ASSERT_TRUE(stream->play());
    ASSERT_EQ(mic->feed(4), 1u);

    const std::string backend = std::string(kBackendSpecific) + "glitch";
    EXPECT_EQ(mic->raise_error(backend), 1u);
    EXPECT_NE(sink.thread, std::this_thread::get_id());
    EXPECT_EQ(mic->feed(4), 1u);  // an error alone does not stop the stream
    EXPECT_EQ(sink.buffers.size(), 2u);

    mic->unplug();
    EXPECT_EQ(sink.errors, (std::vector<std::string>{backend, kDeviceGone}));
    EXPECT_EQ(mic->feed(4), 0u);
    EXPECT_EQ(sink.buffers.size(), 2u);
    EXPECT_EQ(host.default_input_device(), nullptr);
    EXPECT_EQ(mic->default_input_config().error(), kDeviceGone);
    EXPECT_EQ(mic->build_input_stream_f32(config, sink.data(), sink.error()).error(), kDeviceGone);
    EXPECT_EQ(stream->play().error(), kStreamDeviceGone);

    mic->plug();
    EXPECT_EQ(host.default_input_device(), mic);
    Sink<float> again;
    auto fresh = std::move(mic->build_input_stream_f32(config, again.data(), again.error())).value();
    ASSERT_TRUE(fresh->play());
    EXPECT_EQ(mic->feed(4), 1u);  // the old stream stays dead
    EXPECT_EQ(again.all().size(), 4u);
}

// ---------------------------------------------------------------- WAV files

std::string le16(uint16_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v & 0xffff)) + le16(static_cast<uint16_t>(v >> 16));
}
std::string chunk(const std::string& id, const std::string& body) {
    return id + le32(static_cast<uint32_t>(body.size())) + body +
           (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    return chunk("fmt ", le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                             le16(static_cast<uint16_t>(channels * bits / 8)) + le16(bits));
}
std::string riff(const std::string& chunks) {
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

TEST(WavReader, ReadsPcm16AndFloat32AndRefusesTheRest) {
    std::string pcm = le16(0x8000) + le16(0x4000) + le16(0x7fff) + le16(0) + le16(1);  // 2.5 stereo frames
    float f[] = {0.25f, -1.5f};
    std::string floats(reinterpret_cast<const char*>(f), sizeof f);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
        std::vector<float> samples;
    };
    const Case cases[] = {
        {"16-bit stereo, an odd chunk before the data, a trailing half frame",
         riff(fmt(1, 2, 22050, 16) + chunk("LIST", "odd") + chunk("data", pcm)),
         "",
         {-1.0f, 0.5f, 32767.0f / 32768, 0.0f}},
        {"float", riff(fmt(3, 1, 48000, 32) + chunk("data", floats)), "", {0.25f, -1.5f}},
        {"not RIFF", "RIFX" + riff("").substr(4), "not a WAV file", {}},
        {"no data", riff(fmt(1, 1, 8000, 16)), "the WAV file has no data chunk", {}},
        {"no fmt", riff(chunk("data", pcm)), "the WAV file has no fmt chunk", {}},
        {"24-bit",
         riff(fmt(1, 1, 8000, 24) + chunk("data", "abc")),
         "the WAV encoding (format 1, 24 bits) is neither 16-bit PCM nor 32-bit float",
         {}},
    };
    for (const auto& c : cases) {
        auto clip = parse_wav(c.bytes);
        EXPECT_EQ(clip ? "" : clip.error(), c.error) << c.name;
        if (clip) {
            EXPECT_EQ(clip->samples, c.samples) << c.name;
        }
    }
    auto stereo = parse_wav(cases[0].bytes);
    EXPECT_EQ(stereo->sample_rate, 22050u);
    EXPECT_EQ(stereo->channels, 2u);
    EXPECT_EQ(stereo->frames(), 2u);
}

// A folder of its own for files a test makes; removed afterwards.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tw-sim-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
};

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// sox writes WAV files from raw samples, so the reader is checked against another program's headers.
void sox(const std::string& args) {
    ASSERT_EQ(std::system(("sox " + args + " 2>&1").c_str()), 0) << "sox " << args << " (is sox installed?)";
}

TEST(WavReader, ReadsWhatSoxWritesAndAWorldFilePlaysIt) {
    ScratchDir dir;
    const std::vector<int16_t> pcm{-32768, -1, 0, 1, 12345, 32767};
    write_file(dir.path / "in.s16", std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    const std::vector<float> floats{-0.75f, 0.125f, 0.5f};
    write_file(dir.path / "in.f32",
               std::string(reinterpret_cast<const char*>(floats.data()), floats.size() * 4));
    const std::string in = (dir.path / "in").string(), out = (dir.path / "out").string();
    ASSERT_NO_FATAL_FAILURE(
        sox("-t raw -r 22050 -e signed -b 16 -c 3 -L '" + in + ".s16' '" + out + "-s16.wav'"));
    ASSERT_NO_FATAL_FAILURE(
        sox("-t raw -r 44100 -e floating-point -b 32 -c 1 -L '" + in + ".f32' '" + out + "-f32.wav'"));

    auto s16 = read_wav(out + "-s16.wav");
    ASSERT_TRUE(s16) << s16.error();
    EXPECT_EQ(s16->sample_rate, 22050u);
    EXPECT_EQ(s16->channels, 3u);  // more than two channels: sox writes the extensible header
    ASSERT_EQ(s16->samples.size(), pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) EXPECT_EQ(s16->samples[i], pcm[i] / 32768.0f) << i;
    auto f32 = read_wav(out + "-f32.wav");
    ASSERT_TRUE(f32) << f32.error();
    EXPECT_EQ(f32->sample_rate, 44100u);
    EXPECT_EQ(f32->samples, floats);
    EXPECT_FALSE(read_wav(dir.path / "missing.wav"));

    // A relative path in a world file is the world file's neighbour; the device takes the file's rate and
    // channels, and an I16 stream gives back the very samples.
    write_file(dir.path / "world.json",
               R"({"microphone": {"format": "I16", "source": {"wav": "out-s16.wav"}, "pacing": "manual"}})");
    auto world = load_world(dir.path / "world.json");
    ASSERT_TRUE(world) << world.error();
    auto device = world->services().audio->default_input_device();
    ASSERT_TRUE(device);
    auto config = device->default_input_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sample_rate, 22050u);
    EXPECT_EQ(config->channels, 3u);
    Sink<int16_t> sink;
    auto stream = std::move(device->build_input_stream_i16(*config, sink.data(), sink.error())).value();
    ASSERT_TRUE(stream->play());
    world->audio->microphone()->feed(4);
    std::vector<int16_t> expected = pcm;
    expected.resize(12, 0);
    EXPECT_EQ(sink.all(), expected);
}

// ---------------------------------------------------------------- world file

TEST(SimWorld, FixtureDescribesWindowsAndMicrophone) {
    auto world = load_world(std::filesystem::path(TW_SIM_FIXTURES) / "desktop.json");
    ASSERT_TRUE(world) << world.error();
    Services services = world->services();
    ASSERT_TRUE(services.windows && services.keyboard && services.audio);

    auto& w = *world->windows;
    std::vector<WindowHandle> order = w.z_order();
    ASSERT_EQ(order.size(), 3u);
    WindowHandle notepad = w.find("Untitled - Notepad"), cmd = w.find("Administrator: Command Prompt");
    EXPECT_EQ(notepad, 0x10010);
    EXPECT_EQ(cmd, 0x10020);
    EXPECT_EQ(order.front(), notepad);  // focused, so in front
    EXPECT_EQ(services.windows->foreground(), notepad);
    EXPECT_EQ(services.windows->process_id(notepad), 4242u);
    auto n = w.window(notepad);
    EXPECT_EQ(n->class_name, "Notepad");
    EXPECT_EQ(n->process, "notepad.exe");
    EXPECT_EQ(n->rect, (WindowRect{100, 80, 900, 680}));
    EXPECT_FALSE(services.windows->set_foreground(cmd));
    EXPECT_EQ(w.contents(cmd), "C:\\>");
    auto tray = w.window(0x10030);
    EXPECT_FALSE(tray->visible);
    EXPECT_TRUE(tray->minimised);
    EXPECT_EQ(tray->rect, (WindowRect{-8, 1040, 1928, 1088}));

    // The world's keyboard pastes the world's clipboard into the world's focused window.
    {
        auto synth = std::move(services.keyboard->create()).value();
        ASSERT_TRUE(synth->key(Key::mod(Modifier::Control), KeyAction::Press));
        ASSERT_TRUE(synth->key(Key::ch('v'), KeyAction::Click));
    }
    EXPECT_EQ(w.contents(notepad), "copied before");

    auto mic = services.audio->default_input_device();
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->name(), "Desk Microphone");
    auto config = mic->default_input_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sample_rate, 16000u);
    EXPECT_EQ(config->channels, 2u);
    EXPECT_EQ(config->format, SampleFormat::I16);
    Sink<float> sink;
    auto stream = mic->build_input_stream_f32(*config, sink.data(), sink.error());
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ((*stream)->play().error(), kStreamDeviceGone);
    auto settings = world->audio->microphone()->settings();
    EXPECT_EQ(settings.pacing, Pacing::Manual);
    EXPECT_EQ(settings.buffer_frames, 160u);
    EXPECT_EQ(settings.source.kind, MicSource::Kind::Tone);
    EXPECT_EQ(settings.source.amplitude, 0.25);
}

TEST(SimWorld, DefaultsAndRefusals) {
    World plain = default_world();
    EXPECT_EQ(plain.windows->foreground(), 0);
    auto mic = plain.audio->default_input_device();
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->default_input_config()->format, SampleFormat::F32);
    EXPECT_EQ(plain.audio->microphone()->settings().pacing, Pacing::Realtime);
    auto unplugged = parse_world(nlohmann::json::parse(R"({"microphone": {"present": false}})"));
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(unplugged->audio->default_input_device(), nullptr);
    auto failing = parse_world(nlohmann::json::parse(R"({"microphone": {"config_fails": "nope"}})"));
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->audio->microphone()->default_input_config().error(), "nope");

    struct Case {
        const char* doc;
        const char* error;
    };
    const Case cases[] = {
        {R"({"windows": {}})", "world file: windows must be an array"},
        {R"({"windows": [1]})", "world file: windows[0] must be an object"},
        {R"({"windows": [{"title": 5}]})", "world file: windows[0].title has the wrong type"},
        {R"({"windows": [{"pid": -1}]})",
         "world file: windows[0].pid must be an integer from 0 to 4294967295"},
        {R"({"windows": [{"visible": 1}]})", "world file: windows[0].visible has the wrong type"},
        {R"({"windows": [{"rect": [0, 0, 10]}]})",
         "world file: windows[0].rect must be four integers [left, top, right, bottom]"},
        {R"({"windows": [{"focused": true}, {"focused": true}]})",
         "world file: windows[1].focused: another window is focused already"},
        {R"({"microphone": []})", "world file: microphone must be an object"},
        {R"({"microphone": {"rate": 0}})",
         "world file: microphone.rate must be an integer from 1 to 4294967295"},
        {R"({"microphone": {"channels": 1.5}})", "world file: microphone.channels has the wrong type"},
        {R"({"microphone": {"format": "S16"}})",
         "world file: microphone.format must be one of I8, I16, I32, I64, U8, U16, U32, U64, F32, F64"},
        {R"({"microphone": {"stream_formats": ["F32", 3]}})",
         "world file: microphone.stream_formats[1] must be one of I8, I16, I32, I64, U8, U16, U32, U64, F32, "
         "F64"},
        {R"({"microphone": {"pacing": "fast"}})",
         "world file: microphone.pacing must be \"realtime\" or \"manual\""},
        {R"({"microphone": {"delivery": []}})", "world file: microphone.delivery must be an object"},
        {R"({"microphone": {"delivery": {"jitter_ms": 10001}}})",
         "world file: microphone.delivery.jitter_ms must be an integer from 0 to 10000"},
        {R"({"microphone": {"delivery": {"clock_ppm": 20000}}})",
         "world file: microphone.delivery.clock_ppm must be a number from -10000 to 10000"},
        {R"({"microphone": {"build_fails": false}})",
         "world file: microphone.build_fails has the wrong type"},
        {R"({"microphone": {"source": {}}})",
         "world file: microphone.source must have exactly one of wav, tone_hz and silence"},
        {R"({"microphone": {"source": {"silence": true, "tone_hz": 5}}})",
         "world file: microphone.source must have exactly one of wav, tone_hz and silence"},
        {R"({"microphone": {"source": {"tone_hz": 0}}})",
         "world file: microphone.source.tone_hz must be positive"},
        {R"({"microphone": {"source": {"silence": false}}})",
         "world file: microphone.source.silence must be true"},
    };
    for (const auto& c : cases) {
        auto w = parse_world(nlohmann::json::parse(c.doc));
        EXPECT_EQ(w ? "" : w.error(), c.error) << c.doc;
    }
}

TEST(SimWorld, AWavOfAnotherRateThanTheDeviceIsRefused) {
    ScratchDir dir;
    write_file(dir.path / "tone.wav", riff(fmt(1, 1, 22050, 16) + chunk("data", le16(1) + le16(2))));
    auto w = parse_world(
        nlohmann::json::parse(R"({"microphone": {"rate": 48000, "source": {"wav": "tone.wav"}}})"), dir.path);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "world file: microphone: the clip is 22050 Hz, 1 ch; the device 48000 Hz, 1 ch");
    auto missing =
        parse_world(nlohmann::json::parse(R"({"microphone": {"source": {"wav": "none.wav"}}})"), dir.path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "world file: microphone.source.wav: cannot open " + (dir.path / "none.wav").string());
}

TEST(SimWorld, AWorldFileNestedTooDeepIsRefused) {
    ScratchDir dir;
    auto file = dir.path / "world.json";
    write_file(file, R"({"windows":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    auto w = load_world(file);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "world file: " + file.string() + ": JSON nested deeper than 128 levels");
}

}  // namespace
}  // namespace tw::platform::sim
