// The foreground snapshot and the paste into the window it names, on the simulated desktop: captions cut to
// the system's buffer, focus that is refused, the clipboard kept and given back, and a paste chord that fails
// part way; and the paste where the clipboard is lent (a real desktop's), with the simulated windows and keys.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json_read.hpp"
#include "dictate/paste.hpp"
#include "sim/keyboard.hpp"
#include "sim/world.hpp"
#include "support/eventually.hpp"

namespace tw::dictate {
namespace {

using platform::WindowHandle;
using platform::sim::SimWindow;

const std::string kReplacement = "\xef\xbf\xbd";

uint64_t wall_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

PasteResult outcome(bool pasted, bool clipboard_saved, uint64_t latency_ms,
                    std::optional<std::string> error) {
    PasteResult r;
    r.pasted = pasted;
    r.clipboard_saved = clipboard_saved;
    r.latency_ms = latency_ms;
    r.error = std::move(error);
    return r;
}

SimWindow window(std::u16string title, uint32_t pid = 0, bool refuses_focus = false) {
    SimWindow w;
    w.title = std::move(title);
    w.pid = pid;
    w.refuses_focus = refuses_focus;
    return w;
}

TEST(Foreground, TheSnapshotNamesTheFocusedWindowWithItsCaptionCutToTheBuffer) {
    struct Case {
        const char* name;
        std::u16string caption;
        std::optional<std::string> title;
    } cases[] = {
        {"a caption", u"Notes - Editor", "Notes - Editor"},
        {"no caption", u"", std::nullopt},
        {"beyond the BMP", u"Caf\u00e9 \U0001F600", "Caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"300 units keep 255", std::u16string(300, u'a'), std::string(255, 'a')},
        {"a cut through a surrogate pair", std::u16string(254, u'a') + u"\U0001F600",
         std::string(254, 'a') + kReplacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::SimWindows windows;
        windows.add(window(u"behind", 1));
        WindowHandle h = windows.add(window(c.caption, 4242));
        ASSERT_TRUE(windows.focus(h));
        uint64_t before = wall_ms();
        auto s = capture_foreground(windows);
        uint64_t after = wall_ms();
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->title, c.title);
        EXPECT_EQ(s->pid, 4242);
        EXPECT_EQ(s->hwnd, h);
        EXPECT_EQ(s->bundle_id, std::nullopt);
        EXPECT_GE(s->captured_at_ms, before);
        EXPECT_LE(s->captured_at_ms, after);
    }
}

TEST(Foreground, WithoutAFocusedWindowThereIsNoSnapshot) {
    platform::sim::SimWindows windows;
    EXPECT_EQ(capture_foreground(windows).error(), "No foreground window");
    WindowHandle h = windows.add(window(u"Notes"));
    EXPECT_EQ(capture_foreground(windows).error(), "No foreground window");  // open, never focused
    ASSERT_TRUE(windows.focus(h));
    ASSERT_TRUE(windows.close(h));
    EXPECT_EQ(capture_foreground(windows).error(), "No foreground window");
}

TEST(Foreground, RestoreBringsTheWindowBackOrSaysWhyNot) {
    struct Case {
        const char* name;
        SimWindow target;
        bool give_hwnd;
        bool close_first;
        std::optional<std::string> error;
    } cases[] = {
        {"a window that takes the focus", window(u"Notes"), true, false, std::nullopt},
        {"no handle", window(u"Notes"), false, false, "Snapshot has no hwnd"},
        {"an elevated window", window(u"T", 0, true), true, false,
         "Cannot restore focus to 'T' \u2014 likely an elevated window"},
        {"an elevated window without a caption", window(u"", 0, true), true, false,
         "Cannot restore focus to '(unknown)' \u2014 likely an elevated window"},
        {"a closed window", window(u"Gone"), true, true,
         "Cannot restore focus to 'Gone' \u2014 likely an elevated window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::SimWindows windows;
        WindowHandle target = windows.add(c.target);
        WindowHandle other = windows.add(window(u"Other"));
        ASSERT_TRUE(windows.focus(target));
        auto snapshot = capture_foreground(windows);
        ASSERT_TRUE(snapshot);
        if (!c.give_hwnd) snapshot->hwnd.reset();
        ASSERT_TRUE(windows.focus(other));
        if (c.close_first) {
            ASSERT_TRUE(windows.close(target));
        }

        auto restored = restore_foreground(windows, *snapshot);
        EXPECT_EQ(restored ? std::nullopt : std::optional(restored.error()), c.error);
        EXPECT_EQ(windows.foreground(), c.error ? other : target);
        // Without a handle the system is not asked at all.
        EXPECT_EQ(windows.foreground_requests().size(), c.give_hwnd ? 1u : 0u);
    }
}

TEST(Foreground, SnapshotsTravelAsJsonAndMalformedOnesAreRefused) {
    platform::sim::SimWindows windows;
    WindowHandle h = windows.add(window(u"Say \"hi\"", 77));
    ASSERT_TRUE(windows.focus(h));
    auto captured = capture_foreground(windows);
    ASSERT_TRUE(captured);
    const std::string text = json::encode(*captured);
    EXPECT_EQ(text, R"({"pid":77,"bundle_id":null,"title":"Say \"hi\"","hwnd":)" + std::to_string(h) +
                        R"(,"captured_at_ms":)" + std::to_string(captured->captured_at_ms) + "}");
    EXPECT_EQ(json::decode<ForegroundSnapshot>(json::Json::parse(text)), *captured);

    ForegroundSnapshot minimal =
        json::decode<ForegroundSnapshot>(json::Json::parse(R"({"pid":-1,"captured_at_ms":0})"));
    EXPECT_EQ(minimal, (ForegroundSnapshot{-1, std::nullopt, std::nullopt, std::nullopt, 0}));
    EXPECT_EQ(json::decode<ForegroundSnapshot>(json::Json::parse(R"([5,null,"T",9,3])")),
              (ForegroundSnapshot{5, std::nullopt, "T", 9, 3}));

    struct Case {
        const char* value;
        const char* reason;
    } cases[] = {
        {R"({"pid":2147483648,"captured_at_ms":0})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"pid":1,"hwnd":12.0,"captured_at_ms":0})", "invalid type: floating point `12.0`, expected i64"},
        {R"({"pid":1,"captured_at_ms":-5})", "invalid value: integer `-5`, expected u64"},
        {R"({"Pid":1,"capturedAtMs":0})", "missing field `pid`"},
        {R"({"pid":1})", "missing field `captured_at_ms`"},
        {R"([1,null,null,null])", "invalid length 4, expected struct ForegroundSnapshot with 5 elements"},
        {R"([1,null,null,null,0,0])", "invalid length 6, expected fewer elements in array"},
        {R"("x")", "invalid type: string \"x\", expected struct ForegroundSnapshot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        try {
            (void)json::decode<ForegroundSnapshot>(json::Json::parse(c.value));
            ADD_FAILURE() << "accepted";
        } catch (const json::DecodeError& e) {
            EXPECT_EQ(e.reason, c.reason);
        }
    }
}

// A clipboard whose read and write answer what the test says, recording every write.
class ScriptedClipboard : public platform::Clipboard {
  public:
    Result<std::optional<std::string>> read = std::optional<std::string>("old");
    std::optional<std::string> write_failure;

    Result<std::optional<std::string>> read_text() override { return read; }
    Result<void> write_text(const std::string& text) override {
        if (write_failure) return err(*write_failure);
        std::lock_guard lock(mutex_);
        writes_.push_back(text);
        return {};
    }
    // Every text written, a restore thread's too.
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

// An editor that had the focus when dictation began, another window that has it now, and the user's
// clipboard text.
class Paste : public ::testing::Test {
  protected:
    void SetUp() override {
        editor = world.windows->add(window(u"Editor", 7));
        other = world.windows->add(window(u"Other", 8));
        ASSERT_TRUE(world.windows->focus(editor));
        auto s = capture_foreground(*world.windows);
        ASSERT_TRUE(s);
        snapshot = *s;
        ASSERT_TRUE(world.windows->focus(other));
        world.clipboard->set("copied before");
    }

    PasteServices services() const { return {world.clipboard, world.windows, world.keyboard, kTakePatience, returns}; }
    std::optional<std::string> clipboard() const {
        auto r = world.clipboard->read_text();
        return r ? *r : std::nullopt;
    }
    // The clipboard once a restore thread has had the time to run.
    std::optional<std::string> clipboard_settled_at(const std::string& want) const {
        tw::testing::eventually([&] { return clipboard() == want; });
        return clipboard();
    }

    platform::sim::World world = platform::sim::default_world();
    WindowHandle editor = 0, other = 0;
    ForegroundSnapshot snapshot;
    std::shared_ptr<ClipboardReturns> returns = std::make_shared<ClipboardReturns>();
};

TEST_F(Paste, TheTrimmedTextLandsInTheSnapshotWindowAndTheClipboardComesBackAfterTheDelay) {
    const std::string text = "\u3000 \tfirst line\n  second line \r\n\u00a0";
    auto r = paste_text(services(), text, snapshot, 150);
    EXPECT_TRUE(r.pasted);
    EXPECT_FALSE(r.secure_input);
    EXPECT_TRUE(r.clipboard_saved);
    EXPECT_GE(r.latency_ms, 80u);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(clipboard(), "first line\n  second line");  // the old text only after the delay
    EXPECT_EQ(world.windows->contents(editor), "first line\n  second line");
    EXPECT_EQ(world.windows->contents(other), "");
    EXPECT_EQ(world.windows->foreground(), editor);
    EXPECT_EQ(world.keyboard->pastes(), 1u);
    EXPECT_TRUE(world.keyboard->held().empty());
    EXPECT_EQ(clipboard_settled_at("copied before"), "copied before");

    // With no delay the old text is back right away.
    auto quick = paste_text(services(), "again", snapshot, 0);
    EXPECT_TRUE(quick.pasted);
    EXPECT_EQ(clipboard_settled_at("copied before"), "copied before");
    EXPECT_EQ(world.windows->contents(editor), "first line\n  second lineagain");
}

TEST_F(Paste, OutcomesWhenTextClipboardOrFocusDoNotCooperate) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> clipboard_before;
        std::optional<std::u16string> refusing_title;  // the snapshot names a window that refuses the focus
        bool drop_hwnd;
        PasteResult want;  // latency_ms: 0 when nothing was sent, otherwise at least 80
        std::string in_snapshot_window, in_focused_window;
        std::optional<std::string> clipboard_after;
    };
    const std::vector<Case> cases = {
        {"blank text", " \n\u3000\t\r\n", "copied before", std::nullopt, false,
         outcome(false, false, 0, "No text to paste"), "", "", "copied before"},
        {"an empty clipboard", "hello", std::nullopt, std::nullopt, false,
         outcome(true, false, 80, std::nullopt), "hello", "", "hello"},
        {"no handle in the snapshot", "hello", "copied before", std::nullopt, true,
         outcome(true, true, 80, "Snapshot has no hwnd"), "", "hello", "hello"},
        {"an elevated window", "hello", "copied before", u"Admin", false,
         outcome(true, true, 80, "Cannot restore focus to 'Admin' \u2014 likely an elevated window"), "",
         "hello", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::World w = platform::sim::default_world();
        // Its returns of the clipboard are carried out at the end of the case, while its world is there.
        auto case_returns = std::make_shared<ClipboardReturns>();
        WindowHandle target =
            w.windows->add(window(c.refusing_title.value_or(u"Editor"), 7, c.refusing_title.has_value()));
        WindowHandle now = w.windows->add(window(u"Other", 8));
        ASSERT_TRUE(w.windows->focus(target));
        auto s = capture_foreground(*w.windows);
        ASSERT_TRUE(s);
        if (c.drop_hwnd) s->hwnd.reset();
        ASSERT_TRUE(w.windows->focus(now));
        w.clipboard->set(c.clipboard_before);

        // A restore delay far beyond the test: what the clipboard holds is what the paste left.
        auto r = paste_text({w.clipboard, w.windows, w.keyboard, kTakePatience, case_returns}, c.text, *s, 60000);
        PasteResult got = r;
        got.latency_ms = std::min<uint64_t>(got.latency_ms, 80);
        EXPECT_EQ(got, c.want) << json::encode(r);
        EXPECT_EQ(w.windows->contents(target), c.in_snapshot_window);
        EXPECT_EQ(w.windows->contents(now), c.in_focused_window);
        auto after = w.clipboard->read_text();
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, c.clipboard_after);
        if (!r.pasted) {
            EXPECT_TRUE(w.keyboard->events().empty());
            EXPECT_TRUE(w.windows->foreground_requests().empty());
        }
    }
}

TEST_F(Paste, AFailedChordReleasesControlAndPutsTheClipboardBackAtOnce) {
    struct Case {
        size_t failing_event;  // 1: Control down, 2: V down, 3: V up, 4: Control up
        std::optional<std::string> clipboard_before;
        std::string error;
    } cases[] = {
        {1, "copied before", "Failed to synthesize paste: modifier press: input blocked"},
        {2, "copied before", "Failed to synthesize paste: v click: input blocked"},
        {3, "copied before", "Failed to synthesize paste: v click: input blocked"},
        {4, "copied before", "Failed to synthesize paste: modifier release: input blocked"},
        {2, std::nullopt, "Failed to synthesize paste: v click: input blocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_event);
        platform::sim::World w = platform::sim::default_world();
        // Its returns of the clipboard are carried out at the end of the case, while its world is there.
        auto case_returns = std::make_shared<ClipboardReturns>();
        WindowHandle target = w.windows->add(window(u"Editor"));
        ASSERT_TRUE(w.windows->focus(target));
        auto s = capture_foreground(*w.windows);
        ASSERT_TRUE(s);
        w.clipboard->set(c.clipboard_before);
        w.keyboard->fail_event(c.failing_event, "input blocked");

        // A restore delay far beyond the test: only an immediate write-back puts the old text back in time.
        auto r = paste_text({w.clipboard, w.windows, w.keyboard, kTakePatience, case_returns}, "dictated", *s, 60000);
        EXPECT_EQ(r, outcome(false, c.clipboard_before.has_value(), 0, c.error));
        EXPECT_TRUE(w.keyboard->held().empty());
        auto after = w.clipboard->read_text();
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, c.clipboard_before ? c.clipboard_before : "dictated");
    }
}

TEST_F(Paste, TheClipboardsOwnFailures) {
    // A clipboard that cannot be read is no failure: nothing is saved and nothing restored.
    auto unreadable = std::make_shared<ScriptedClipboard>();
    unreadable->read = err("clipboard locked");
    auto r = paste_text({unreadable, world.windows, world.keyboard}, "hello", snapshot, 0);
    EXPECT_EQ(r.pasted, true);
    EXPECT_EQ(r.clipboard_saved, false);
    EXPECT_EQ(r.error, std::nullopt);
    // A paste after it, with the same delay and a clipboard it can read, gets its old text back: had the first
    // written anything back, it would stand before that.
    unreadable->read = std::optional<std::string>("old");
    ASSERT_TRUE(paste_text({unreadable, world.windows, world.keyboard}, "again", snapshot, 0).clipboard_saved);
    ASSERT_TRUE(tw::testing::eventually([&] { return unreadable->writes().size() >= 3; }));
    EXPECT_EQ(unreadable->writes(), (std::vector<std::string>{"hello", "again", "old"}));

    // A clipboard that refuses the text ends the paste before the focus or the keyboard are touched.
    const size_t pastes = world.keyboard->pastes(), focus_requests = world.windows->foreground_requests().size();
    auto refusing = std::make_shared<ScriptedClipboard>();
    refusing->write_failure = "clipboard busy";
    auto failed = paste_text({refusing, world.windows, world.keyboard}, "hello", snapshot, 0);
    EXPECT_EQ(failed, outcome(false, true, 0, "Failed to write clipboard: clipboard busy"));
    EXPECT_EQ(world.keyboard->pastes(), pastes);
    EXPECT_EQ(world.windows->foreground_requests().size(), focus_requests);
}


// Where the desktop lends its clipboard (a real X11 desktop): a clipboard whose loan keeps what it held and
// gives it back, a program that takes the offered text when the test says (or never), and the simulated
// windows and keyboard.
class LendingClipboard : public platform::Clipboard {
  public:
    struct State {
        std::mutex mutex;
        std::optional<std::string> text = "copied before";
        std::optional<std::string> primary = "selected before";
        std::optional<std::chrono::milliseconds> take_after;  // after `watch`; none: no program ever asks
        bool lent_primary = false;
        std::optional<std::chrono::steady_clock::time_point> watched, given_back;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    class Loan : public platform::ClipboardLoan {
      public:
        Loan(std::shared_ptr<State> s, std::optional<std::string> text, std::optional<std::string> primary, bool with)
            : s_(std::move(s)), text_(std::move(text)), primary_(std::move(primary)), with_primary_(with) {}
        bool held_text() const override { return text_.has_value(); }
        void watch() override {
            std::lock_guard lk(s_->mutex);
            s_->watched = std::chrono::steady_clock::now();
        }
        bool wait_taken(std::chrono::steady_clock::time_point deadline) override {
            std::optional<std::chrono::steady_clock::time_point> at;
            {
                std::lock_guard lk(s_->mutex);
                if (s_->watched && s_->take_after) at = *s_->watched + *s_->take_after;
            }
            if (at && *at <= deadline) {
                std::this_thread::sleep_until(*at);
                return true;
            }
            std::this_thread::sleep_until(deadline);
            return false;
        }
        Result<void> give_back() override {
            std::lock_guard lk(s_->mutex);
            if (s_->given_back) return {};
            s_->given_back = std::chrono::steady_clock::now();
            s_->text = text_;
            if (with_primary_) s_->primary = primary_;
            return {};
        }

      private:
        std::shared_ptr<State> s_;
        std::optional<std::string> text_, primary_;
        bool with_primary_;
    };

    Result<std::optional<std::string>> read_text() override {
        std::lock_guard lk(state->mutex);
        return state->text;
    }
    Result<void> write_text(const std::string& text) override {
        std::lock_guard lk(state->mutex);
        state->text = text;
        return {};
    }
    bool lends() const override { return true; }
    Result<std::shared_ptr<platform::ClipboardLoan>> lend(const std::string& text, bool primary_too) override {
        std::lock_guard lk(state->mutex);
        auto loan = std::make_shared<Loan>(state, state->text, state->primary, primary_too);
        state->text = text;
        state->lent_primary = primary_too;
        if (primary_too) state->primary = text;
        return std::shared_ptr<platform::ClipboardLoan>(loan);
    }
};

// The simulated keyboard, noting how many key events had gone out when a paste waited for the modifiers.
class WatchedKeyboard : public platform::Keyboard {
  public:
    explicit WatchedKeyboard(std::shared_ptr<platform::sim::SimKeyboard> inner) : inner(std::move(inner)) {}
    Result<std::unique_ptr<platform::KeySynth>> create() override { return inner->create(); }
    bool wait_modifiers_released(std::chrono::milliseconds limit) override {
        waits.push_back({inner->events().size(), limit});
        return true;
    }
    std::shared_ptr<platform::sim::SimKeyboard> inner;
    std::vector<std::pair<size_t, std::chrono::milliseconds>> waits;
};

using platform::sim::KeyEvent;
KeyEvent down(uint16_t vk) { return KeyEvent{vk, 0, true}; }
KeyEvent up(uint16_t vk) { return KeyEvent{vk, 0, false}; }

class LentPaste : public ::testing::Test {
  protected:
    void SetUp() override {
        keyboard = std::make_shared<WatchedKeyboard>(world.keyboard);
    }
    // A window of the class that had the focus when the dictation began; another one has it now.
    ForegroundSnapshot snapshot_of(std::u16string title, std::string window_class, bool refuses_focus = false) {
        SimWindow w = window(std::move(title), 7, refuses_focus);
        w.class_name = std::move(window_class);
        target = world.windows->add(w);
        EXPECT_TRUE(world.windows->focus(target));
        auto s = capture_foreground(*world.windows);
        EXPECT_TRUE(s);
        EXPECT_TRUE(world.windows->focus(world.windows->add(window(u"Other", 8))));
        world.keyboard->events();
        return *s;
    }
    PasteServices services(std::chrono::milliseconds take_patience = std::chrono::seconds(5)) {
        return {clipboard, world.windows, keyboard, take_patience, returns};
    }
    std::optional<std::string> text_now() {
        std::lock_guard lk(clipboard->state->mutex);
        return clipboard->state->text;
    }

    platform::sim::World world = platform::sim::default_world();
    std::shared_ptr<LendingClipboard> clipboard = std::make_shared<LendingClipboard>();
    std::shared_ptr<WatchedKeyboard> keyboard;
    WindowHandle target = 0;
    std::shared_ptr<ClipboardReturns> returns = std::make_shared<ClipboardReturns>();
};

TEST_F(LentPaste, TheChordFitsTheProgramAndGoesOnceTheModifiersAreUp) {
    using platform::sim::kVkControl;
    using platform::sim::kVkInsert;
    using platform::sim::kVkShift;
    constexpr uint16_t kV = 'V';
    struct Case {
        std::string window_class;
        std::vector<KeyEvent> chord;
        bool primary;
    } cases[] = {
        {"Zenity", {down(kVkControl), down(kV), up(kV), up(kVkControl)}, false},
        {"Chromium", {down(kVkControl), down(kV), up(kV), up(kVkControl)}, false},
        {"Gnome-terminal",
         {down(kVkControl), down(kVkShift), down(kV), up(kV), up(kVkShift), up(kVkControl)},
         false},
        {"konsole", {down(kVkControl), down(kVkShift), down(kV), up(kV), up(kVkShift), up(kVkControl)}, false},
        {"XTerm", {down(kVkShift), down(kVkInsert), up(kVkInsert), up(kVkShift)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window_class);
        world = platform::sim::default_world();
        clipboard = std::make_shared<LendingClipboard>();
        keyboard = std::make_shared<WatchedKeyboard>(world.keyboard);
        clipboard->state->take_after = std::chrono::milliseconds(0);
        auto s = snapshot_of(u"Notes", c.window_class);
        const size_t before = world.keyboard->events().size();

        auto r = paste_text(services(), "  dictated\n", s, 0);
        PasteResult got = r;
        got.latency_ms = std::min<uint64_t>(got.latency_ms, 80);
        EXPECT_EQ(got, outcome(true, true, 80, std::nullopt)) << json::encode(r);
        auto events = world.keyboard->events();
        EXPECT_EQ(std::vector<KeyEvent>(events.begin() + static_cast<long>(before), events.end()), c.chord);
        EXPECT_EQ(world.windows->foreground(), target);
        ASSERT_EQ(keyboard->waits.size(), 1u);
        EXPECT_EQ(keyboard->waits[0].first, before) << "the wait comes before the chord";
        EXPECT_EQ(clipboard->state->lent_primary, c.primary);
        tw::testing::eventually([&] { return text_now() == "copied before"; });
        std::lock_guard lk(clipboard->state->mutex);
        EXPECT_EQ(clipboard->state->text, "copied before");
        EXPECT_EQ(clipboard->state->primary, "selected before");
    }
}

TEST_F(LentPaste, TheClipboardComesBackOnlyOnceTheProgramTookTheText) {
    // A program busy for 700 ms when the keys arrive: the clipboard stays lent until it asks.
    clipboard->state->take_after = std::chrono::milliseconds(700);
    auto s = snapshot_of(u"Busy", "Zenity");
    auto r = paste_text(services(), "dictated", s, 100);
    EXPECT_TRUE(r.pasted);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(text_now(), "dictated");
    tw::testing::eventually([&] { return text_now() == "copied before"; });
    std::lock_guard lk(clipboard->state->mutex);
    ASSERT_TRUE(clipboard->state->watched && clipboard->state->given_back);
    EXPECT_GE(*clipboard->state->given_back - *clipboard->state->watched,
              std::chrono::milliseconds(700) + kGiveBackGrace);
}

TEST_F(LentPaste, AProgramThatNeverAsksGetsNothingAndTheClipboardComesBackAtOnce) {
    auto s = snapshot_of(u"Busy", "Zenity");
    auto r = paste_text(services(std::chrono::seconds(1)), "dictated", s, 60000);
    EXPECT_FALSE(r.pasted);
    EXPECT_TRUE(r.clipboard_saved);
    EXPECT_GE(r.latency_ms, 80u);
    EXPECT_EQ(r.error, "'Busy' did not ask for the text within 1 s of the paste keys, so it was not pasted; the "
                       "clipboard is back as it was");
    EXPECT_EQ(text_now(), "copied before");
}

TEST_F(LentPaste, NoKeysGoToAWindowThatClosedOrTakesNoFocusAndTheTextStaysOnTheClipboard) {
    struct Case {
        const char* name;
        std::u16string title;
        bool refuses_focus, close, drop_handle;
        std::string error;
    } cases[] = {
        {"a closed window", u"Editor", false, true, false,
         "'Editor' has closed, so nothing was pasted; the dictated text is on the clipboard"},
        {"a closed window without a caption", u"", false, true, false,
         "The window you dictated into has closed, so nothing was pasted; the dictated text is on the clipboard"},
        {"a window that takes no focus", u"Admin", true, false, false,
         "The focus could not be given back to 'Admin', so nothing was pasted; the dictated text is on the "
         "clipboard"},
        {"no window in the snapshot", u"Editor", false, false, true,
         "The dictation names no window to paste into, so nothing was pasted; the dictated text is on the "
         "clipboard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world = platform::sim::default_world();
        clipboard = std::make_shared<LendingClipboard>();
        clipboard->state->take_after = std::chrono::milliseconds(0);
        keyboard = std::make_shared<WatchedKeyboard>(world.keyboard);
        auto s = snapshot_of(c.title, "Zenity", c.refuses_focus);
        if (c.close) {
            ASSERT_TRUE(world.windows->close(target));
        }
        if (c.drop_handle) s.hwnd.reset();
        const size_t before = world.keyboard->events().size();

        auto r = paste_text(services(), "dictated", s, 0);
        EXPECT_EQ(r, outcome(false, true, 0, c.error));
        EXPECT_EQ(world.keyboard->events().size(), before) << "no key was sent";
        // Nothing gives the clipboard back later: no thread was started.
        EXPECT_EQ(text_now(), "dictated");
        EXPECT_FALSE(clipboard->state->given_back);
    }
}

TEST_F(LentPaste, AFailedChordGivesTheClipboardBackAtOnce) {
    clipboard->state->take_after = std::chrono::milliseconds(0);
    auto s = snapshot_of(u"Notes", "XTerm");
    world.keyboard->fail_event(2, "input blocked");
    auto r = paste_text(services(), "dictated", s, 60000);
    EXPECT_EQ(r, outcome(false, true, 0, "Failed to synthesize paste: Insert click: input blocked"));
    EXPECT_TRUE(world.keyboard->held().empty());
    EXPECT_EQ(text_now(), "copied before");
    std::lock_guard lk(clipboard->state->mutex);
    EXPECT_EQ(clipboard->state->primary, "selected before");
}

}  // namespace
}  // namespace tw::dictate
