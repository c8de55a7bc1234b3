// Typing and pasting into real GTK text fields: zenity prints what its field holds when it is confirmed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/text.hpp"
#include "desktop/desktop_support.hpp"

namespace tw::testing {
namespace {

using platform::Key;
using platform::KeyAction;

// A zenity dialog that has the focus; its output once it has ended.
class Dialog {
public:
    Dialog(platform::x11::X11Services& s, std::vector<std::string> argv, const std::u16string& title)
        : program_(std::move(argv)) {
        // The window of this very program: the one of an earlier dialog with the same title may linger.
        window_ = wait_for_window(*s.windows, title, program_.pid());
        EXPECT_NE(window_, 0);
        EXPECT_TRUE(wait_for_focus(*s.windows, window_));
    }
    std::optional<std::string> output() { return program_.output(); }

private:
    Background program_;
    platform::WindowHandle window_ = 0;
};

Dialog entry(platform::x11::X11Services& s) {
    return Dialog(s, {"zenity", "--entry", "--title", "Entry", "--text", "Type here"}, u"Entry");
}

bool lock_on(const std::string& name) {
    return shell("xset q | grep -q '" + name + ": *on'").has_value();
}

// What a fresh keyboard types into a fresh field arrives there as written.
void types_as_written(platform::x11::X11Services& s, const std::string& text) {
    Dialog dialog = entry(s);
    auto synth = s.keyboard->create();
    ASSERT_TRUE(synth) << synth.error();
    auto typed = (*synth)->text(text + "\n");
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(dialog.output(), text + "\n");
}

// What the keyboard types arrives in the field as written; many distinct characters the keymap lacks need
// more spare keycodes than the server has, so that text goes in parts.
void type_each(platform::x11::X11Services& s) {
    const std::vector<std::string> texts = {
        "Hello, World! 0123 ~`!@#$%^&*()_+-=[]{}|;':\",./<>? AZ az",
        "héllo wörld ✓",
        "an emoji 😀 between",
        "αβγδεζηθικλμνξοπρστυφχψω АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ ÀÉÎÕÜ",
    };
    for (const auto& text : texts) types_as_written(s, text);
}

TEST(Keyboard, TextArrivesAsWritten) {
    auto s = open_services();
    ASSERT_TRUE(s.keyboard && s.windows);
    type_each(s);
}

TEST(Keyboard, TextArrivesAsWrittenWithCapsLockAndNumLockOn) {
    auto s = open_services();
    ASSERT_TRUE(s.keyboard && s.windows);
    ASSERT_TRUE(shell("xdotool key Caps_Lock Num_Lock"));
    ASSERT_TRUE(lock_on("Caps Lock") && lock_on("Num Lock"));
    type_each(s);
    EXPECT_TRUE(lock_on("Caps Lock")) << "Caps Lock is still on afterwards";
    EXPECT_TRUE(lock_on("Num Lock"));
    ASSERT_TRUE(shell("xdotool key Caps_Lock Num_Lock"));
}

TEST(Keyboard, TabAndLineFeedArePressedAsKeys) {
    auto s = open_services();
    ASSERT_TRUE(s.keyboard && s.windows);
    Dialog dialog(s, {"zenity", "--text-info", "--editable", "--title", "Notes"}, u"Notes");
    auto synth = s.keyboard->create();
    ASSERT_TRUE(synth);
    auto& k = **synth;
    ASSERT_TRUE(k.text("one\ttwo\nthree"));
    // Ctrl+Tab leaves the text view for the dialog's button, which Enter then presses.
    ASSERT_TRUE(k.key(Key::mod(platform::Modifier::Control), KeyAction::Press));
    ASSERT_TRUE(k.key(Key::key(platform::NamedKey::Tab), KeyAction::Click));
    ASSERT_TRUE(k.key(Key::mod(platform::Modifier::Control), KeyAction::Release));
    ASSERT_TRUE(k.key(Key::key(platform::NamedKey::Enter), KeyAction::Click));
    EXPECT_EQ(dialog.output(), "one\ttwo\nthree");
}

TEST(Keyboard, ControlVPastesTheClipboardAlsoWithCapsLockOn) {
    auto s = open_services();
    ASSERT_TRUE(s.keyboard && s.windows);
    ASSERT_TRUE(shell("xdotool key Caps_Lock"));
    // xclip serves the clipboard once and then ends: then the field has the text, and Enter may confirm it.
    Background clipboard(
        {"sh", "-c", "printf %s 'pasted ✓ text' | exec xclip -selection clipboard -loops 1 -quiet"});
    ASSERT_TRUE(eventually([] { return selection_owned("CLIPBOARD"); }));
    Dialog dialog = entry(s);
    auto synth = s.keyboard->create();
    ASSERT_TRUE(synth);
    auto& k = **synth;
    ASSERT_TRUE(k.key(Key::mod(platform::Modifier::Control), KeyAction::Press));
    ASSERT_TRUE(k.key(Key::ch(U'v'), KeyAction::Click));
    ASSERT_TRUE(k.key(Key::mod(platform::Modifier::Control), KeyAction::Release));
    ASSERT_TRUE(clipboard.output());
    ASSERT_TRUE(k.key(Key::key(platform::NamedKey::Enter), KeyAction::Click));
    EXPECT_EQ(dialog.output(), "pasted ✓ text\n");
    ASSERT_TRUE(shell("xdotool key Caps_Lock"));
}

TEST(Keyboard, HeldKeysAreReleasedAndBindingsUndoneWhenTheirOwnersGo) {
    auto s = open_services();
    ASSERT_TRUE(s.keyboard && s.windows);
    Dialog dialog = entry(s);
    {
        auto synth = s.keyboard->create();
        ASSERT_TRUE(synth);
        ASSERT_TRUE((*synth)->key(Key::mod(platform::Modifier::Shift), KeyAction::Press));  // Shift, left down
        ASSERT_TRUE((*synth)->key(Key::ch(U'é'), KeyAction::Press));
    }
    auto synth = s.keyboard->create();
    ASSERT_TRUE(synth);
    auto refused = (*synth)->text(std::string("a\0b", 3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the text contained a null byte");
    ASSERT_TRUE((*synth)->text("ab\n"));
    EXPECT_EQ(dialog.output(), "éab\n") << "Shift was up again, and the null byte's text typed nothing";

    // The spare keycode bound to é is empty again once the keyboard is gone.
    EXPECT_EQ(shell("xmodmap -pke | grep -c eacute"), "1\n");
    synth->reset();
    s.keyboard.reset();
    EXPECT_EQ(shell("xmodmap -pke | grep -c eacute || true"), "0\n");
}

// Two layouts with either in use (a layout switch locks the keyboard's group), and a layout with AltGr
// levels: what arrives is what the text says, and the layouts and the group in use stay as they were.
TEST(Keyboard, TextArrivesAsWrittenWhicheverLayoutIsInUse) {
    auto s = open_services();
    ASSERT_TRUE(s.keyboard && s.windows);
    const std::string text = "yz Hello ня Руддщ äöü ß @€ {[]}|~\\ Ünïcödé ✓";
    struct Case {
        std::string layouts;
        int group;
    } cases[] = {{"us,de", 1}, {"us,ru", 1}, {"us,ru", 0}, {"de", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layouts + " group " + std::to_string(c.group));
        ASSERT_TRUE(shell("setxkbmap -layout " + c.layouts));
        ASSERT_TRUE(eventually([&] { return lock_keyboard_group(c.group) && keyboard_group() == c.group; }));
        types_as_written(s, text);
        EXPECT_EQ(keyboard_group(), c.group);
        EXPECT_EQ(shell("setxkbmap -query | awk '/^layout/ { print $2 }'"), c.layouts + "\n");
    }
    ASSERT_TRUE(shell("setxkbmap -layout us"));
}

// More distinct characters than the spare keycodes' levels hold at once: the text goes in parts.
TEST(Keyboard, TwoHundredDistinctCharactersTheKeymapLacksArriveAsWritten) {
    auto s = open_services();
    ASSERT_TRUE(s.keyboard && s.windows);
    std::u16string ideographs;
    for (char16_t c = 0x4E00; c < 0x4E00 + 200; ++c) ideographs += c;
    types_as_written(s, utf16_to_utf8(ideographs));
}

TEST(Keyboard, AWaitForTheModifiersEndsWhenTheUserLetsGoOfThem) {
    using namespace std::chrono_literals;
    auto s = open_services();
    ASSERT_TRUE(s.keyboard);
    EXPECT_TRUE(s.keyboard->wait_modifiers_released(0ms));
    for (const char* key : {"shift", "ctrl", "alt", "super"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(shell(std::string("xdotool keydown ") + key));
        EXPECT_FALSE(s.keyboard->wait_modifiers_released(50ms));
        ASSERT_TRUE(shell(std::string("xdotool keyup ") + key));
        EXPECT_TRUE(s.keyboard->wait_modifiers_released(10s));
    }
    // Locks are no held keys.
    ASSERT_TRUE(shell("xdotool key Caps_Lock Num_Lock"));
    EXPECT_TRUE(s.keyboard->wait_modifiers_released(0ms));
    ASSERT_TRUE(shell("xdotool key Caps_Lock Num_Lock"));
}

// The keyboard keeps the keymap it read: a change another client makes must still reach what it types.
TEST(Keyboard, AKeymapChangedByAnotherClientIsTheOneTyped) {
    auto s = open_services();
    ASSERT_TRUE(s.keyboard && s.windows);
    auto synth = s.keyboard->create();
    ASSERT_TRUE(synth);
    const auto q = shell("xmodmap -pke | awk '$4 == \"q\" { print $2; exit }'");
    ASSERT_TRUE(q && !q->empty());
    const std::string code = q->substr(0, q->find('\n'));
    // The key of q types z from now on; q itself is on no key.
    ASSERT_TRUE(shell("xmodmap -e 'keycode " + code + " = z Z'"));
    Dialog dialog = entry(s);
    ASSERT_TRUE((*synth)->text("quiz\n"));
    EXPECT_EQ(dialog.output(), "quiz\n");
    ASSERT_TRUE(shell("xmodmap -e 'keycode " + code + " = q Q'"));
}

}  // namespace
}  // namespace tw::testing
