#include "app/agent.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "posix/process.hpp"

#ifndef TW_AGENT_FIXTURES
#error "TW_AGENT_FIXTURES names the folder of the agent fixtures"
#endif

namespace tw::app::agent {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

const std::string kNotAllowed = "' is not on the auto-allow list; it must be run through a confirmed action";

// A folder with nothing in it, for a PATH on which no program is found.
struct EmptyDir {
    std::string path;
    EmptyDir() {
        std::string t = ::testing::TempDir() + "tw-agent-XXXXXX";
        path = mkdtemp(t.data());
    }
    ~EmptyDir() { rmdir(path.c_str()); }
};

platform::ProcessOptions with_path(const std::string& path) {
    auto options = agent_process_options();
    options.environment = std::vector<std::string>{"PATH=" + path};
    return options;
}

// The fake file-search program first on PATH, the system's tools after it (the fake uses sleep).
platform::ProcessOptions with_fixtures() {
    return with_path(std::string(TW_AGENT_FIXTURES) + ":/usr/bin:/bin");
}

struct Agent : ::testing::Test {
    std::shared_ptr<platform::Processes> processes = platform::posix::make_processes();
    EmptyDir empty;

    Result<CommandOutput> run(const std::string& command, const Args& args,
                              const platform::ProcessOptions& options = agent_process_options()) {
        return agent_run_command(*processes, command, args, options);
    }
    Result<std::vector<std::string>> search(const std::string& query, std::optional<uint64_t> max,
                                            const platform::ProcessOptions& options = with_fixtures()) {
        return agent_search_files(*processes, query, max, options);
    }
};

TEST(AgentText, Utf8LossyReplacesEachMaximalInvalidSequenceOnce) {
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain text\n", "plain text\n"},
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\xff"
         "b",
         "a" + r + "b"},
        {"\x80\xbf", r + r},  // lone continuation bytes
        {"\xc0\xaf", r + r},  // overlong lead bytes are never valid
        {"\xe2\x82", r},      // cut off at the end: one sequence
        {"\xe2\x82z", r + "z"},
        {"\xf0\x9f\x98", r},
        {"\xe0\x80\x80", r + r + r},          // overlong three-byte form
        {"\xed\xa0\x80", r + r + r},          // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xf5\x80", r + r},
        {"\xe2\x82\xe2\x82\xac", r + "\xe2\x82\xac"},  // a new lead byte ends the broken one
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(AgentText, CommandOutputEncodesItsFieldsInOrder) {
    EXPECT_EQ(json::encode(CommandOutput{"a\n", "b", -3}), R"({"stdout":"a\n","stderr":"b","code":-3})");
}

TEST(AgentAllowList, OnlyTheExactNamesAreAllowed) {
    for (const char* name : {"ls",    "wc",     "rg",     "df",      "du",      "cat",     "pwd",  "head",
                             "tail",  "file",   "stat",   "find",    "grep",    "mdls",    "echo", "date",
                             "uname", "mdfind", "whoami", "dirname", "sw_vers", "basename"})
        EXPECT_TRUE(is_auto_allowed(name)) << name;
    for (const char* name : {"ls ", " ls", "/bin/ls", "./ls", "LS", "Ls", "which", "sh", "bash", "", "l",
                             "lss", "sw-vers", "ls\n"})
        EXPECT_FALSE(is_auto_allowed(name)) << name;
}

TEST_F(Agent, RefusedCommandsNameTheStringAndStartNothing) {
    // On an empty PATH a started program would fail with the start text instead.
    for (const std::string& name : Args{"ls ", "/bin/ls", "LS", "which", std::string("ls\0", 3)}) {
        auto r = run(name, {"-la"}, with_path(empty.path));
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), "command '" + name + kNotAllowed);
    }
}

TEST_F(Agent, RunsTheProgramDirectlyAndReportsItsExit) {
    auto echo = run("echo", {"$(id)", "*", "a  b", "'q'"});
    ASSERT_TRUE(echo.ok()) << echo.error();
    EXPECT_EQ(*echo, (CommandOutput{"$(id) * a  b 'q'\n", "", 0}));

    auto missing = run("ls", {"/tw-no-such-file"});
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_EQ(missing->code, 2);
    EXPECT_EQ(missing->stdout_text, "");
    EXPECT_NE(missing->stderr_text.find("No such file or directory"), std::string::npos)
        << missing->stderr_text;

    auto bytes = run("echo", {"ok \xff\xfe end"});
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes->stdout_text, "ok \xef\xbf\xbd\xef\xbf\xbd end\n");

    auto signaled = run("mdfind", {"signal"}, with_fixtures());
    ASSERT_TRUE(signaled.ok()) << signaled.error();
    EXPECT_EQ(signaled->code, 128 + 15);
}

TEST_F(Agent, StartFailureAndLimitsGiveTheirTexts) {
    auto fast = [](std::chrono::milliseconds limit, size_t cap) {
        auto o = agent_process_options();
        o.time_limit = limit;
        o.output_limit = cap;
        return o;
    };
    Args many_missing;
    for (int i = 0; i < 20; ++i) many_missing.push_back("/tw-no-such-file-" + std::to_string(i));
    struct Case {
        std::string command;
        Args args;
        platform::ProcessOptions options;
        std::string error;
    } cases[] = {
        {"echo", {"hi"}, with_path(empty.path), "failed to run echo: No such file or directory (os error 2)"},
        {"find",
         {".", "-name", std::string("x\0", 2)},
         agent_process_options(),
         "failed to run find: a NUL byte cannot be passed to a program"},
        {"tail",
         {"-f", "/dev/null"},
         fast(200ms, 1 << 20),
         "tail did not finish within 200 ms; it was stopped"},
        {"head",
         {"-c", "5000", "/dev/zero"},
         fast(20s, 4096),
         "head wrote more than 4 KiB to its standard output; it was stopped"},
        {"ls", many_missing, fast(20s, 100),
         "ls wrote more than 100 bytes to its standard error; it was stopped"},
    };
    for (const auto& c : cases) {
        auto r = run(c.command, c.args, c.options);
        ASSERT_FALSE(r.ok()) << c.command;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(kAgentTimeLimit, 30s);
    EXPECT_EQ(kAgentOutputLimit, 8u << 20);
}

TEST(AgentArguments, OptionsThatRunWriteOrDeleteAreRefused) {
    struct Case {
        const char* command;
        Args args;
        const char* refused;
    } cases[] = {
        {"find", {".", "-name", "*.txt", "-exec", "rm", "{}", ";"}, "-exec"},
        {"find", {".", "-execdir", "sh", "-c", "x", "+"}, "-execdir"},
        {"find", {"-ok", "rm", "{}", ";"}, "-ok"},
        {"find", {".", "-okdir", "rm", "{}", ";"}, "-okdir"},
        {"find", {"/tmp", "-type", "f", "-delete"}, "-delete"},
        {"find", {".", "-fprint", "/tmp/out"}, "-fprint"},
        {"find", {".", "-fprint0", "/tmp/out"}, "-fprint0"},
        {"find", {".", "-fprintf", "/tmp/out", "%p"}, "-fprintf"},
        {"find", {".", "-fls", "/tmp/out"}, "-fls"},
        {"find", {".", "-name", "-delete"}, "-delete"},  // a value that reads like the action is refused too
        {"rg", {"--pre", "sh", "x"}, "--pre"},
        {"rg", {"x", "--pre=./run.sh"}, "--pre=./run.sh"},
        {"rg", {"--pre-glob", "*.pdf", "x"}, "--pre-glob"},
        {"rg", {"--pre-glob=*.pdf", "x"}, "--pre-glob=*.pdf"},
        {"rg", {"--hostname-bin=sh", "x"}, "--hostname-bin=sh"},
        {"rg", {"--", "--pre"}, "--pre"},
        {"file", {"-C", "-m", "magic"}, "-C"},
        {"file", {"-bC"}, "-bC"},
        {"file", {"--compile"}, "--compile"},
        {"file", {"--comp", "-m", "x"}, "--comp"},  // getopt takes unique prefixes
        {"file", {"--co=x"}, "--co=x"},
        {"file", {"-m", "-C"}, "-C"},
        {"date", {"-s", "2030-01-01"}, "-s"},
        {"date", {"-us", "now"}, "-us"},
        {"date", {"--set=2030-01-01"}, "--set=2030-01-01"},
        {"date", {"--s", "tomorrow"}, "--s"},
        {"date", {"010100002030"}, "010100002030"},  // an operand sets the clock as -s does
        {"date", {"-u", "0101000030.00"}, "0101000030.00"},
        {"date", {"--debug", "0101"}, "0101"},
        {"date", {"-d", "now", "0101"}, "0101"},
        {"date", {"+%s", "--", "0101"}, "0101"},
        {"date", {"-Iseconds", "0101"}, "0101"},  // -I takes only an attached value
        {"date", {"--iso-8601", "0101"}, "0101"},
        {"date", {"--de", "0101"}, "0101"},  // --de is --debug, which takes no value
        {"mdls", {"-plist", "/tmp/out.plist", "x"}, "-plist"},
    };
    for (const auto& c : cases) {
        auto r = check_arguments(c.command, c.args);
        ASSERT_FALSE(r.ok()) << c.command << " " << c.refused;
        EXPECT_EQ(r.error(), std::string("argument '") + c.refused + "' is not allowed for " + c.command +
                                 "; it must be run through a confirmed action");
    }
}

TEST(AgentArguments, OrdinaryUseIsNotRefused) {
    struct Case {
        const char* command;
        Args args;
    } cases[] = {
        {"find", {".", "-name", "*.exec", "-type", "f", "-print", "-printf", "%p\\n", "-newer", "x"}},
        {"find", {"-L", ".", "-maxdepth", "2", "-ls"}},
        {"rg", {"-uuz", "--pretty", "--pre-x", "-n", "pattern", "."}},
        {"rg", {"-e", "--prefix", "--glob=*.rs"}},
        {"grep", {"-r", "-e", "exec", "--include=*.c", "-exec", "."}},
        {"file", {"-b", "-z", "--mime-type", "-m", "/usr/share/misc/magic", "x"}},
        {"file", {"-mCustom", "-cz", "--checking-printout", "-eCDF", "x"}},
        {"date", {"+%Y-%m-%d"}},
        {"date", {"-u", "-d", "2030-01-01", "+%s"}},
        {"date", {"-d", "010100002030"}},
        {"date", {"-dsunday"}},
        {"date", {"--date", "0101", "--rfc-3339", "seconds"}},
        {"date", {"--da", "0101"}},
        {"date", {"-Iseconds", "-r", "/etc/hostname", "-R"}},
        {"date", {"-f", "/dev/null", "--reference=/etc", "--iso-8601=ns", "--rfc-3339=ns", "--utc"}},
        {"date", {"-ud", "0101"}},
        {"mdls", {"-name", "kMDItemKind", "-raw", "x"}},
        {"ls", {"-la", "--color=always", "-C", "-s"}},
        {"cat", {"-A", "-exec", "--pre"}},
        {"du", {"-sh", "--files0-from=-"}},
        {"tail", {"-n", "5", "-f", "x"}},
    };
    for (const auto& c : cases) {
        auto r = check_arguments(c.command, c.args);
        EXPECT_TRUE(r.ok()) << c.command << ": " << r.error();
    }
}

TEST_F(Agent, RefusedArgumentsStartNothing) {
    auto r = run("find", {".", "-delete"}, with_path(empty.path));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "argument '-delete' is not allowed for find; it must be run through a confirmed action");
}

TEST_F(Agent, SearchReturnsTheNonEmptyLinesUpToTheLimit) {
    std::vector<std::string> two = {"alpha", "beta"};
    struct Case {
        std::string query;
        std::optional<uint64_t> max;
        std::vector<std::string> lines;
    } cases[] = {
        {"three-lf", std::nullopt, two},
        {"three-crlf", std::nullopt, two},
        {"three-lf", 1, {"alpha"}},
        {"  two words\t\n", std::nullopt, {"1:two words"}},  // trimmed, passed as one argument
        {"\xc2\xa0 unicode \xe3\x80\x80", std::nullopt, {"1:unicode"}},
    };
    for (const auto& c : cases) {
        auto r = search(c.query, c.max);
        ASSERT_TRUE(r.ok()) << c.query << ": " << r.error();
        EXPECT_EQ(*r, c.lines) << c.query;
    }
    struct Count {
        std::optional<uint64_t> max;
        size_t count;
    } counts[] = {{std::nullopt, 50}, {0, 1}, {1, 1}, {7, 7}, {500, 500}, {1000, 500}, {UINT64_MAX, 500}};
    for (const auto& c : counts) {
        auto r = search("many", c.max);
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ(r->size(), c.count) << c.max.value_or(99999);
        EXPECT_EQ(r->front(), "/files/1");
        EXPECT_EQ(r->back(), "/files/" + std::to_string(c.count));
    }
    // A search that would go on past the output limit answers once the wanted lines are in.
    const std::vector<std::string> five = {"/files/1", "/files/2", "/files/3", "/files/4", "/files/5"};
    struct Endless {
        std::optional<uint64_t> max;
        std::vector<std::string> lines;
    } endless[] = {
        {5, five},
        {2, {"/files/1", "/files/2"}},
        {7, {"/files/1", "/files/2", "/files/3", "/files/4", "/files/5", "/files/more", "/files/more"}},
    };
    for (const auto& c : endless) {
        auto r = search("endless", c.max);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.lines) << *c.max;
    }
}

TEST_F(Agent, SearchFailuresGiveTheirTexts) {
    auto hang = with_fixtures();
    hang.time_limit = 200ms;
    struct Case {
        std::string query;
        platform::ProcessOptions options;
        std::string error;
    } cases[] = {
        {"", with_path(empty.path), "query must not be empty"},
        {" \t\r\n\xc2\xa0\xe2\x80\x83 ", with_path(empty.path), "query must not be empty"},
        {"anything", with_path(empty.path), "failed to run mdfind: No such file or directory (os error 2)"},
        {"fail", with_fixtures(), "mdfind exited with exit code: 3: index unavailable \xef\xbf\xbd"},
        {"signal", with_fixtures(), "mdfind exited with signal: 15: "},
        {"hang", hang, "mdfind did not finish within 200 ms; it was stopped"},
    };
    for (const auto& c : cases) {
        auto r = search(c.query, std::nullopt, c.options);
        ASSERT_FALSE(r.ok()) << c.query;
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace tw::app::agent
