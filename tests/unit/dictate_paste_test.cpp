// The foreground snapshot and the paste into the window it names, on the simulated desktop: captions cut to
// the system's buffer, focus that is refused, the clipboard kept and given back, and a paste chord that fails
// part way.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json_read.hpp"
#include "dictate/paste.hpp"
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
    std::vector<std::string> writes;

    Result<std::optional<std::string>> read_text() override { return read; }
    Result<void> write_text(const std::string& text) override {
        if (write_failure) return err(*write_failure);
        writes.push_back(text);
        return {};
    }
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

    PasteServices services() const { return {world.clipboard, world.windows, world.keyboard}; }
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
        auto r = paste_text({w.clipboard, w.windows, w.keyboard}, c.text, *s, 60000);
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
        WindowHandle target = w.windows->add(window(u"Editor"));
        ASSERT_TRUE(w.windows->focus(target));
        auto s = capture_foreground(*w.windows);
        ASSERT_TRUE(s);
        w.clipboard->set(c.clipboard_before);
        w.keyboard->fail_event(c.failing_event, "input blocked");

        // A restore delay far beyond the test: only an immediate write-back puts the old text back in time.
        auto r = paste_text({w.clipboard, w.windows, w.keyboard}, "dictated", *s, 60000);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(unreadable->writes, (std::vector<std::string>{"hello"}));

    // A clipboard that refuses the text ends the paste before the focus or the keyboard are touched.
    auto refusing = std::make_shared<ScriptedClipboard>();
    refusing->write_failure = "clipboard busy";
    auto failed = paste_text({refusing, world.windows, world.keyboard}, "hello", snapshot, 0);
    EXPECT_EQ(failed, outcome(false, true, 0, "Failed to write clipboard: clipboard busy"));
    EXPECT_EQ(world.keyboard->pastes(), 1u);
    EXPECT_EQ(world.windows->foreground_requests().size(), 1u);
}

}  // namespace
}  // namespace tw::dictate
