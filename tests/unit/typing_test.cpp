// Typing into the focused window and Win+H at the command surface, on the simulated desktop: what arrives in
// the window, which key events the system takes, and the outcome of texts that cannot be typed, of failing
// keys and of a typing step that dies.
#include "dictate/typing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_app.hpp"

namespace tw::dictate {
namespace {

using platform::Key;
using platform::WindowHandle;
using platform::sim::KeyEvent;
using platform::sim::SimKeyboard;
using tw::testing::Answer;
using tw::testing::TestApp;

constexpr uint16_t kWin = platform::sim::kVkLeftWin;
constexpr uint16_t kTab = platform::sim::kVkTab;
constexpr uint16_t kEnter = platform::sim::kVkReturn;

KeyEvent vk(uint16_t code, bool down) {
    return KeyEvent{code, 0, down};
}
KeyEvent unit(char16_t u, bool down) {
    return KeyEvent{0, u, down};
}
// A click of a key: down, then up.
std::vector<KeyEvent> click(KeyEvent e) {
    return {e, KeyEvent{e.virtual_key, e.unit, false}};
}
std::vector<KeyEvent> clicks(std::initializer_list<KeyEvent> keys) {
    std::vector<KeyEvent> out;
    for (KeyEvent k : keys)
        for (KeyEvent e : click(k)) out.push_back(e);
    return out;
}

Answer typed_answer() {
    return {true, R"({"typed":true,"secure_input":false,"skipped_self":false,"error":null})"};
}
Answer failed_answer(const std::string& error) {
    return {true, R"({"typed":false,"secure_input":false,"skipped_self":false,"error":)" +
                      nlohmann::json(error).dump() + "}"};
}

std::string text_args(const std::string& text) {
    return nlohmann::json{{"text", text}}.dump();
}

class Typing : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::sim::SimWindow notes;
        notes.title = u"Notes";
        editor = app.world().windows->add(notes);
        ASSERT_TRUE(app.world().windows->focus(editor));
    }
    SimKeyboard& keyboard() { return *app.world().keyboard; }

    TestApp app;
    WindowHandle editor = 0;
};

TEST_F(Typing, TheCommandTypesTheTextAsItIsOrReportsWhyItCouldNot) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(SimKeyboard&)> arrange;
        Answer answer;
        std::string arrived;
        std::vector<KeyEvent> events;
    } cases[] = {
        {"empty: nothing is touched", "", nullptr, typed_answer(), "", {}},
        {"one blank", " ", nullptr, typed_answer(), " ", clicks({unit(u' ', true)})},
        {"tab and line feed are their keys, a carriage return a character", "a\tb\r\n", nullptr,
         typed_answer(), "a\tb\r\n",
         clicks({unit(u'a', true), vk(kTab, true), unit(u'b', true), unit(u'\r', true), vk(kEnter, true)})},
        {"beyond the BMP: one character as its two surrogates", "\xf0\x9f\x98\x80!", nullptr, typed_answer(),
         "\xf0\x9f\x98\x80!", clicks({unit(u'\xd83d', true), unit(u'\xde00', true), unit(u'!', true)})},
        {"U+0000 anywhere: nothing is sent",
         std::string("ab\0c", 4),
         nullptr,
         failed_answer("Failed to type text: the text contained a null byte"),
         "",
         {}},
        {"a key the system refuses: what went before has arrived", "x\xc3\xa9y",
         [](SimKeyboard& k) { k.fail_key(Key::ch(U'\u00e9'), "the key was blocked"); },
         failed_answer("Failed to type text: the key was blocked"), "x", clicks({unit(u'x', true)})},
        {"the system takes fewer events than were sent", "pq",
         [](SimKeyboard& k) { k.fail_event(3, "only 2 of 4 events were inserted"); },
         failed_answer("Failed to type text: only 2 of 4 events were inserted"), "p",
         clicks({unit(u'p', true)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard().clear_failures();
        if (c.arrange) c.arrange(keyboard());
        size_t before = keyboard().events().size();
        std::string contents_before = app.world().windows->contents(editor);

        EXPECT_EQ(app.call("dictate_type_text", text_args(c.text)), c.answer);
        auto events = keyboard().events();
        EXPECT_EQ(std::vector<KeyEvent>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
                  c.events);
        EXPECT_EQ(app.world().windows->contents(editor), contents_before + c.arrived);
        EXPECT_TRUE(keyboard().held().empty());
    }
}

TEST_F(Typing, AnArgumentThatIsNotATextIsRejectedAndNothingIsTyped) {
    struct Case {
        const char* args;
        const char* reason;
    } cases[] = {
        {"{}", "command dictate_type_text missing required key text"},
        {R"({"text":null})", "invalid type: null, expected a string"},
        {R"({"text":5})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Answer a = app.call("dictate_type_text", c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.json.find(c.reason), std::string::npos) << a.json;
    }
    EXPECT_TRUE(keyboard().events().empty());
}

TEST_F(Typing, TwoTextsSentAtOnceBothAnswerAndEachArrivesInOnePiece) {
    const std::string first(200, 'a'), second(200, 'b');
    auto one =
        std::async(std::launch::async, [&] { return app.call("dictate_type_text", text_args(first)); });
    auto two =
        std::async(std::launch::async, [&] { return app.call("dictate_type_text", text_args(second)); });
    EXPECT_EQ(one.get(), typed_answer());
    EXPECT_EQ(two.get(), typed_answer());
    std::string got = app.world().windows->contents(editor);
    EXPECT_TRUE(got == first + second || got == second + first) << got;
}

// A keyboard whose synthesisers cannot even be made: the failure unwinds out of the typing step.
class ExplodingKeyboard : public SimKeyboard {
  public:
    using SimKeyboard::SimKeyboard;
    Result<std::unique_ptr<platform::KeySynth>> create() override {
        throw std::runtime_error("input desk gone");
    }
};

TEST(TypingStep, AFailureThatUnwindsOutOfTheStepIsReportedInTheResult) {
    platform::sim::World world = platform::sim::default_world();
    world.keyboard = std::make_shared<ExplodingKeyboard>(world.windows, world.clipboard);
    TestApp app(std::move(world));
    Answer a = app.call("dictate_type_text", R"({"text":"hi"})");
    ASSERT_TRUE(a.ok) << a.json;
    auto result = nlohmann::json::parse(a.json);
    EXPECT_EQ(result["typed"], false);
    std::string error = result["error"].get<std::string>();
    EXPECT_EQ(error.rfind("type task panicked: task ", 0), 0u) << error;
    EXPECT_NE(error.find(R"( panicked with message "input desk gone")"), std::string::npos) << error;
    // An empty text never reaches the keyboard, so it still succeeds.
    EXPECT_EQ(app.call("dictate_type_text", R"({"text":""})"), typed_answer());
}

TEST_F(Typing, WinHOpensAndClosesVoiceTypingAndNeverLeavesWinHeld) {
    const Answer toggled{true, "true"};
    auto rejected = [](const char* text) { return Answer{false, nlohmann::json(text).dump()}; };
    const std::vector<KeyEvent> chord = {vk(kWin, true), vk('H', true), vk('H', false), vk(kWin, false)};
    struct Case {
        const char* name;
        std::function<void(SimKeyboard&)> arrange;
        Answer answer;
        size_t toggles;
        std::vector<KeyEvent> events;
    } cases[] = {
        {"opens", nullptr, toggled, 1, chord},
        {"closes: the same chord, the same answer", nullptr, toggled, 1, chord},
        {"Win refused",
         [](SimKeyboard& k) { k.fail_event(1, "Win refused"); },
         rejected("Win refused"),
         0,
         {}},
        {"the h click fails: Win is released on discard",
         [](SimKeyboard& k) { k.fail_key(Key::ch(U'h'), "h refused"); },
         rejected("h refused"),
         0,
         {vk(kWin, true), vk(kWin, false)}},
        {"the h release fails: both keys are released on discard",
         [](SimKeyboard& k) { k.fail_event(3, "release lost"); }, rejected("release lost"), 1, chord},
        {"the Win release fails: Win is released on discard",
         [](SimKeyboard& k) { k.fail_event(4, "release lost"); }, rejected("release lost"), 1, chord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard().clear_failures();
        if (c.arrange) c.arrange(keyboard());
        size_t before = keyboard().events().size();
        size_t toggles_before = keyboard().voice_typing_toggles();

        EXPECT_EQ(app.call("dictate_native_toggle"), c.answer);
        auto events = keyboard().events();
        EXPECT_EQ(std::vector<KeyEvent>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
                  c.events);
        EXPECT_EQ(keyboard().voice_typing_toggles() - toggles_before, c.toggles);
        EXPECT_TRUE(keyboard().held().empty());
    }
    EXPECT_EQ(app.world().windows->contents(editor), "");  // the chord types nothing
}

TEST(NativeToggle, ADesktopWithoutVoiceTypingOfItsOwnRefusesItAndSendsNoChord) {
    TestApp app(platform::sim::default_world(), [](platform::Services& s) { s.system_voice_typing = false; });
    EXPECT_EQ(app.call("dictate_native_toggle"), (Answer{false, nlohmann::json(kNoSystemVoiceTyping).dump()}));
    EXPECT_TRUE(app.world().keyboard->events().empty());
    EXPECT_EQ(app.world().keyboard->voice_typing_toggles(), 0u);
}

}  // namespace
}  // namespace tw::dictate
