// Meetings played on the simulated desktop through the scenario driver with the manual clock: windows and
// tabs open, change and close while the detector polls, and each poll's events are checked against the
// answers that follow them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/driver_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One answer of the driver and the events delivered to the main window since the answer before it.
struct Answered {
    json answer;
    std::vector<json> events;
};

struct Played {
    std::vector<Answered> answers;
    std::vector<json> trailing_events;  // events after the last answer
    std::vector<std::string> log;       // the detector's lines on standard error
};

class Meeting : public ::testing::Test {
  protected:
    Played play(const std::string& world, const std::vector<json>& script) {
        tw::testing::DriverRun driver("tw-meeting");
        auto lines = driver.run(world, script);
        Played p;
        // The main window's events are told by the answers that follow them. The detector's thread writes an
        // event to one window after the other, so an answer written meanwhile can fall between the two:
        // the HUD's events are compared as one sequence.
        std::vector<json> main_events, every_main, every_hud;
        for (json& line : lines) {
            if (line.contains("event")) {
                json event = {{"event", line["event"]}, {"payload", line["payload"]}};
                if (line["window"] == "main") {
                    main_events.push_back(event);
                    every_main.push_back(std::move(event));
                } else {
                    every_hud.push_back(std::move(event));
                }
                continue;
            }
            p.answers.push_back({line, std::move(main_events)});
            main_events.clear();
        }
        EXPECT_EQ(every_main, every_hud) << "every event reaches every window";
        p.trailing_events = main_events;
        std::istringstream err(driver.log());
        for (std::string l; std::getline(err, l);)
            if (l.starts_with("[meeting-detector]")) p.log.push_back(l);
        return p;
    }
};

const json kOk = {{"ok", nullptr}};
json ok(json value) {
    return {{"ok", std::move(value)}};
}
json cmd(const char* name) {
    return {{"cmd", name}};
}
// A driver control line: {"name": args}.
json ctl(const char* name, json args) {
    json line;
    line[name] = std::move(args);
    return line;
}
// The detector's period: threads that sleep other periods on the clock (the tray's second) are not waited
// for.
json advance(int sleepers = 1) {
    return ctl("advance_clock", {{"ms", 3000}, {"sleepers", sleepers}});
}
// Every detector thread has ended: what a stopped one might still have polled would have printed by now.
json pollers_ended() {
    return ctl("meeting_pollers", {{"count", 0}});
}
json sleepers(int count) {
    return ctl("clock_sleepers", {{"count", count}, {"ms", 3000}});
}

json detection(const char* platform, const char* title, json url = nullptr) {
    return {{"platform", platform}, {"title", title}, {"meeting_url", url}};
}
json scan(json matched, int browsers, int titled, json samples) {
    return {{"matched", matched},
            {"browser_windows", browsers},
            {"titled_windows", titled},
            {"sample_titles", samples}};
}
json tick(json scan_payload) {
    return {{"event", "meeting-detector-tick"}, {"payload", scan_payload}};
}
json detected(json d) {
    return {{"event", "meeting-detected"}, {"payload", d}};
}
const json kEnded = {{"event", "meeting-ended"}, {"payload", nullptr}};

// Lines answered in order, with the events expected before each answer. A start and the clock_sleepers line
// after it are one step: the start's first poll may print before or after the start's own answer.
struct Step {
    std::vector<json> lines;
    std::vector<json> answers;
    std::vector<json> events;
};

void expect_steps(const Played& p, const std::vector<Step>& steps) {
    size_t at = 0;
    for (size_t s = 0; s < steps.size(); ++s) {
        std::vector<json> events;
        for (size_t k = 0; k < steps[s].answers.size(); ++k, ++at) {
            ASSERT_LT(at, p.answers.size()) << "step " << s;
            EXPECT_EQ(p.answers[at].answer, steps[s].answers[k]) << "step " << s << ": " << steps[s].lines[k];
            events.insert(events.end(), p.answers[at].events.begin(), p.answers[at].events.end());
        }
        EXPECT_EQ(json(events), json(steps[s].events)) << "step " << s << ": " << steps[s].lines.front();
    }
    EXPECT_EQ(at, p.answers.size());
    EXPECT_TRUE(p.trailing_events.empty()) << json(p.trailing_events);
}

std::vector<json> lines_of(const std::vector<Step>& steps) {
    std::vector<json> out;
    for (const auto& s : steps) out.insert(out.end(), s.lines.begin(), s.lines.end());
    return out;
}

TEST_F(Meeting, ZoomThenABackgroundMeetTabUntilItCloses) {
    const char* world = R"({"clock": "manual", "windows": [
        {"title": "Inbox - Google Chrome", "class": "Chrome_WidgetWin_1", "process": "chrome.exe", "pid": 20,
         "tabs": ["Inbox"]}]})";
    const json idle = scan(nullptr, 1, 1, {"Inbox - Google Chrome"});
    const json in_zoom = scan(detection("zoom", "Zoom Meeting"), 0, 1, json::array());
    const json numbered = detection("zoom", "Zoom Meeting 123 456 7890", "https://zoom.us/j/1234567890");
    const std::vector<Step> steps = {
        {{cmd("start_meeting_detection"), sleepers(1)}, {kOk, kOk}, {tick(idle)}},
        {{advance()}, {kOk}, {tick(idle)}},
        {{ctl("open_window", {{"title", "Zoom Meeting"},
                              {"class", "ZPContentViewWndClass"},
                              {"process", "Zoom.exe"},
                              {"pid", 30}})},
         {ok(65568)},
         {}},
        {{advance()}, {kOk}, {tick(in_zoom), detected(detection("zoom", "Zoom Meeting"))}},
        {{advance()}, {kOk}, {tick(in_zoom)}},
        {{ctl("retitle_window", {{"title", "Zoom Meeting"}, {"to", "Zoom Meeting 123 456 7890"}})},
         {kOk},
         {}},
        {{advance()}, {kOk}, {tick(scan(numbered, 0, 1, json::array())), detected(numbered)}},
        {{ctl("open_tab", {{"title", "Inbox - Google Chrome"}, {"name", "Meet – abc-defg-hij"}}),
          ctl("close_window", {{"handle", 65568}})},
         {kOk, kOk},
         {}},
        {{advance()}, {kOk}, {tick(idle)}},  // the tab keeps the meeting going
        {{advance()}, {kOk}, {tick(idle)}},
        {{ctl("close_tab", {{"title", "Inbox - Google Chrome"}, {"name", "Meet – abc-defg-hij"}})},
         {kOk},
         {}},
        {{advance()}, {kOk}, {tick(idle)}},  // first poll without window and tab
        {{advance()}, {kOk}, {tick(idle), kEnded}},
        {{advance()}, {kOk}, {tick(idle)}},
        {{advance()}, {kOk}, {tick(idle)}},
        {{advance()}, {kOk}, {tick(idle)}},
        {{advance()}, {kOk}, {tick(idle)}},
        {{cmd("stop_meeting_detection"), cmd("get_meeting_detection_status")}, {kOk, ok(false)}, {}},
        {{advance(0), pollers_ended()},
         {kOk, kOk},
         {}},  // the stopped thread wakes and leaves without a poll
    };
    Played p = play(world, lines_of(steps));
    expect_steps(p, steps);
    EXPECT_EQ(p.log, (std::vector<std::string>{
                         "[meeting-detector] polling started",
                         "[meeting-detector] no meeting found (diagnostic poll 1)",
                         "[meeting-detector] no meeting found (diagnostic poll 2)",
                         "[meeting-detector] detected platform=zoom has_url=false",
                         "[meeting-detector] detected platform=zoom has_url=true",
                         "[meeting-detector] no meeting found (diagnostic poll 1)",
                         "[meeting-detector] no meeting found (diagnostic poll 2)",
                         "[meeting-detector] no meeting found (diagnostic poll 3)",
                     }));
}

TEST_F(Meeting, ARestartWithinAPeriodLeavesOnePollerAndReportsTheMeetingAgain) {
    const char* world = R"({"clock": "manual", "windows": [
        {"title": "Weekly meeting | Microsoft Teams", "process": "ms-teams.exe", "pid": 40}]})";
    const json teams = detection("teams", "Weekly meeting | Microsoft Teams");
    const json in_teams = scan(teams, 0, 1, json::array());
    const std::vector<Step> steps = {
        {{cmd("test_meeting_detection_once")}, {ok(in_teams)}, {}},  // without a detector: no event
        {{cmd("start_meeting_detection"), sleepers(1)}, {kOk, kOk}, {tick(in_teams), detected(teams)}},
        {{cmd("stop_meeting_detection"), cmd("get_meeting_detection_status")}, {kOk, ok(false)}, {}},
        // the stopped thread still sleeps when the new one starts and polls
        {{cmd("start_meeting_detection"), sleepers(2)}, {kOk, kOk}, {tick(in_teams), detected(teams)}},
        {{cmd("start_meeting_detection"), cmd("get_meeting_detection_status")}, {kOk, ok(true)}, {}},
        {{advance()}, {kOk}, {tick(in_teams)}},
        {{advance()}, {kOk}, {tick(in_teams)}},
        {{cmd("test_meeting_detection_once")}, {ok(in_teams)}, {}},
        {{advance()}, {kOk}, {tick(in_teams)}},
        {{cmd("stop_meeting_detection")}, {kOk}, {}},
        {{advance(0), pollers_ended()}, {kOk, kOk}, {}},  // a stop during a meeting: no "meeting-ended"
    };
    Played p = play(world, lines_of(steps));
    expect_steps(p, steps);
    EXPECT_EQ(p.log, (std::vector<std::string>{
                         "[meeting-detector] polling started",
                         "[meeting-detector] detected platform=teams has_url=false",
                         "[meeting-detector] polling started",
                         "[meeting-detector] detected platform=teams has_url=false",
                     }));
}

TEST_F(Meeting, AMissedPollIsForgivenAndAFailingAutomationHidesTheTabs) {
    const char* world = R"({"clock": "manual", "automation_fails": true, "windows": [
        {"title": "Docs - Microsoft Edge", "process": "msedge.exe", "pid": 50, "tabs": ["Meet – abc-defg-hij"]},
        {"title": "Zoom Meeting", "process": "Zoom.exe", "pid": 51}]})";
    const json zoom = detection("zoom", "Zoom Meeting");
    const json in_zoom = scan(zoom, 0, 1, json::array());
    const json none = scan(nullptr, 1, 1, {"Docs - Microsoft Edge"});
    const json hide = ctl("hide_window", {{"title", "Zoom Meeting"}});
    const std::vector<Step> steps = {
        {{cmd("start_meeting_detection"), sleepers(1)}, {kOk, kOk}, {tick(in_zoom), detected(zoom)}},
        {{hide, advance()}, {kOk, kOk}, {tick(none)}},
        {{ctl("show_window", {{"title", "Zoom Meeting"}}), advance()}, {kOk, kOk}, {tick(in_zoom)}},
        {{hide, advance()}, {kOk, kOk}, {tick(none)}},
        {{advance()}, {kOk}, {tick(none), kEnded}},  // the Meet tab cannot be read
        {{cmd("test_meeting_detection_once")}, {ok(none)}, {}},
        {{ctl("close_window", {{"title", "nowhere"}})},
         {{{"err", "driver: no window titled `nowhere`"}}},
         {}},
        {{cmd("stop_meeting_detection"), advance(0), pollers_ended()}, {kOk, kOk, kOk}, {}},
    };
    Played p = play(world, lines_of(steps));
    expect_steps(p, steps);
    EXPECT_EQ(p.log, (std::vector<std::string>{
                         "[meeting-detector] polling started",
                         "[meeting-detector] detected platform=zoom has_url=false",
                     }));
}

}  // namespace
