// Global hotkeys grabbed on a real X server and pressed through XTest (xdotool), as a user's keyboard would.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "desktop/desktop_support.hpp"

namespace tw::testing {
namespace {

using platform::Hotkey;
using platform::KeyState;

const Hotkey kDictate{true, true, false, false, "Space"};

// The states a handler saw, in order.
struct Seen {
    std::mutex mutex;
    std::vector<KeyState> states;
    std::function<void(KeyState)> handler() {
        return [this](KeyState s) {
            std::lock_guard lk(mutex);
            states.push_back(s);
        };
    }
    std::vector<KeyState> now() {
        std::lock_guard lk(mutex);
        return states;
    }
    bool reaches(size_t n) {
        return eventually([&] { return now().size() >= n; });
    }
};

const std::vector<KeyState> kOnePress = {KeyState::Pressed, KeyState::Released};

// What a kept hotkey was told, in order: nothing for "held now", else why not.
struct Told {
    std::mutex mutex;
    std::vector<std::optional<std::string>> changes;
    platform::HotkeyHeld held() {
        return [this](const std::optional<std::string>& conflict) {
            std::lock_guard lk(mutex);
            changes.push_back(conflict);
        };
    }
    std::vector<std::optional<std::string>> now() {
        std::lock_guard lk(mutex);
        return changes;
    }
};

TEST(Hotkeys, APressReachesTheHandlerOnceAlsoHeldAndWithTheLockKeys) {
    auto s = open_services();
    ASSERT_TRUE(s.hotkeys);
    Seen seen;
    ASSERT_TRUE(s.hotkeys->register_hotkey(kDictate, seen.handler()));

    ASSERT_TRUE(shell("xdotool key ctrl+shift+space"));
    ASSERT_TRUE(seen.reaches(2));
    EXPECT_EQ(seen.now(), kOnePress);

    // Held well past the repeat delay, so that the server repeats the key many times.
    ASSERT_TRUE(shell("xset r rate 50 100"));
    ASSERT_TRUE(shell("xdotool keydown ctrl+shift+space sleep 0.6 keyup space keyup ctrl+shift"));
    ASSERT_TRUE(seen.reaches(4));
    // A late repeat would have come before the release; a marker press shows nothing else is on its way.
    ASSERT_TRUE(shell("xdotool key ctrl+shift+space"));
    ASSERT_TRUE(seen.reaches(6));
    EXPECT_EQ(seen.now().size(), 6u);

    ASSERT_TRUE(shell("xdotool key Caps_Lock Num_Lock"));
    ASSERT_TRUE(shell("xdotool key ctrl+shift+space"));
    ASSERT_TRUE(seen.reaches(8));
    std::vector<KeyState> expected;
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), kOnePress.begin(), kOnePress.end());
    EXPECT_EQ(seen.now(), expected);

    // Another combination of the same key is not the hotkey, and an unregistered hotkey reaches nobody: a
    // second hotkey pressed after them marks the point by which they would have arrived.
    Seen marker;
    ASSERT_TRUE(s.hotkeys->register_hotkey(Hotkey{true, false, true, false, "KeyK"}, marker.handler()));
    ASSERT_TRUE(shell("xdotool key ctrl+space"));
    ASSERT_TRUE(s.hotkeys->unregister_hotkey(kDictate));
    ASSERT_TRUE(shell("xdotool key ctrl+shift+space key ctrl+alt+k"));
    ASSERT_TRUE(marker.reaches(2));
    EXPECT_EQ(seen.now().size(), 8u);
}

TEST(Hotkeys, ACombinationHeldElsewhereFailsWithTheRegistrationText) {
    auto holder = open_services();
    auto s = open_services();
    ASSERT_TRUE(holder.hotkeys && s.hotkeys);
    Seen held, mine;
    ASSERT_TRUE(holder.hotkeys->register_hotkey(kDictate, held.handler()));

    auto refused = s.hotkeys->register_hotkey(kDictate, mine.handler());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "HotKey already registered: Ctrl+Shift+Space");
    auto twice = holder.hotkeys->register_hotkey(kDictate, held.handler());
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "HotKey already registered: Ctrl+Shift+Space");

    // The refused registration took none of the lock-key variants: the holder still gets every press.
    ASSERT_TRUE(shell("xdotool key Caps_Lock key ctrl+shift+space"));
    ASSERT_TRUE(held.reaches(2));

    // Once the holder has gone (its grabs with it), the combination is free.
    holder.hotkeys.reset();
    ASSERT_TRUE(s.hotkeys->register_hotkey(kDictate, mine.handler()));
    ASSERT_TRUE(shell("xdotool key ctrl+shift+space"));
    ASSERT_TRUE(mine.reaches(2));
    EXPECT_EQ(mine.now(), kOnePress);
    EXPECT_EQ(held.now(), kOnePress);

    Hotkey unknown = kDictate;
    unknown.key = "Nonsense";
    auto bad = s.hotkeys->register_hotkey(unknown, mine.handler());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unsupported hotkey key: Nonsense");
}

// A kept hotkey that another client holds is taken once that client lets go; one whose key the keymap lost is
// told so, and taken again once a later change gives the key back.
TEST(Hotkeys, AKeptHotkeyIsTakenOnceTheOtherClientLetsGoAndFollowsTheKeymap) {
    auto holder = open_services();
    auto s = open_services();
    ASSERT_TRUE(holder.hotkeys && s.hotkeys);
    Seen held, mine;
    Told told;
    ASSERT_TRUE(holder.hotkeys->register_hotkey(kDictate, held.handler()));
    auto kept = s.hotkeys->keep_hotkey(kDictate, mine.handler(), told.held());
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "HotKey already registered: Ctrl+Shift+Space");
    // Kept: a second registration of it is refused as for any registered hotkey.
    auto twice = s.hotkeys->register_hotkey(kDictate, mine.handler());
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "HotKey already registered: Ctrl+Shift+Space");
    // While the other client holds it, its presses are that client's.
    ASSERT_TRUE(shell("xdotool key ctrl+shift+space"));
    ASSERT_TRUE(held.reaches(2));
    EXPECT_TRUE(mine.now().empty());
    EXPECT_TRUE(told.now().empty());

    holder.hotkeys.reset();
    ASSERT_TRUE(eventually([&] { return !told.now().empty(); }));
    EXPECT_EQ(told.now(), std::vector<std::optional<std::string>>{std::nullopt});
    ASSERT_TRUE(shell("xdotool key ctrl+shift+space"));
    ASSERT_TRUE(mine.reaches(2));
    EXPECT_EQ(mine.now(), kOnePress);

    const auto code = shell("xmodmap -pke | awk '$4 == \"space\" { print $2 }'");
    ASSERT_TRUE(code);
    const std::string space = code->substr(0, code->find('\n'));
    ASSERT_FALSE(space.empty());
    ASSERT_TRUE(shell("xmodmap -e 'keycode " + space + " ='"));
    ASSERT_TRUE(eventually([&] { return told.now().size() >= 2; }));
    EXPECT_EQ(told.now().back(), "the keyboard has no key for the hotkey Ctrl+Shift+Space");
    ASSERT_TRUE(shell("xmodmap -e 'keycode " + space + " = space'"));
    ASSERT_TRUE(eventually([&] { return told.now().size() >= 3; }));
    EXPECT_EQ(told.now().back(), std::nullopt);
    ASSERT_TRUE(shell("xdotool key ctrl+shift+space"));
    ASSERT_TRUE(mine.reaches(4));
    EXPECT_EQ(told.now().size(), 3u);
}

// A hotkey follows its key when the keymap moves it to another keycode.
TEST(Hotkeys, AHotkeyStillReachesTheHandlerAfterTheKeymapMovedItsKey) {
    auto s = open_services();
    ASSERT_TRUE(s.hotkeys);
    Seen seen;
    ASSERT_TRUE(s.hotkeys->register_hotkey(kDictate, seen.handler()));
    ASSERT_TRUE(shell("xdotool key ctrl+shift+space"));
    ASSERT_TRUE(seen.reaches(2));

    const auto codes =
        shell("xmodmap -pke | awk '$4 == \"space\" { s = $2 } $4 == \"k\" { k = $2 } END { print s, k }'");
    ASSERT_TRUE(codes);
    std::istringstream in(*codes);
    std::string space, k;
    in >> space >> k;
    ASSERT_FALSE(space.empty() || k.empty());
    // Space and K swap keys; xdotool presses Space where the keymap has it now.
    ASSERT_TRUE(shell("xmodmap -e 'keycode " + space + " = k K' -e 'keycode " + k + " = space'"));
    // Pressed until the service has grabbed the new key (it learns of the change on its own thread).
    EXPECT_TRUE(eventually([&] {
        (void)shell("xdotool key ctrl+shift+space");
        return seen.now().size() >= 4;
    }));
    // Ctrl+Shift on the old key of Space is no hotkey any more: a second hotkey marks when it would have come
    // (and, first, when every press above has come).
    Seen marker;
    ASSERT_TRUE(s.hotkeys->register_hotkey(Hotkey{true, false, true, false, "KeyJ"}, marker.handler()));
    ASSERT_TRUE(shell("xdotool key ctrl+alt+j"));
    ASSERT_TRUE(marker.reaches(2));
    const size_t before = seen.now().size();
    ASSERT_TRUE(shell("xdotool key ctrl+shift+k key ctrl+alt+j"));
    ASSERT_TRUE(marker.reaches(4));
    EXPECT_EQ(seen.now().size(), before);
    ASSERT_TRUE(shell("xmodmap -e 'keycode " + space + " = space' -e 'keycode " + k + " = k K'"));
}

}  // namespace
}  // namespace tw::testing
