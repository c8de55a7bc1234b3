#include "base/log.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogLine, WritesTheTagASpaceAndTheTextAsOneLine) {
    struct Case {
        std::string_view tag, text, line;
    };
    const Case cases[] = {
        {"[dictate]", "emitting dictate://toggle", "[dictate] emitting dictate://toggle\n"},
        {"loopback:", "cannot accept a connection", "loopback: cannot accept a connection\n"},
        {"", "Recording started...", "Recording started...\n"},
        {"[encoder]", "", "[encoder] \n"},
        // Text with a percent sign or a NUL is written as it stands.
        {"[x]", std::string_view("100% \0 done", 11), std::string_view("[x] 100% \0 done\n", 16)},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        tw::log_line(c.tag, c.text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.text;
    }
}

TEST(LogLine, LinesOfThreadsNeverMix) {
    constexpr int kThreads = 8, kLines = 200;
    const std::string text(300, 'x');
    ::testing::internal::CaptureStderr();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) tw::log_line("[t" + std::to_string(t) + "]", text);
            });
    }
    std::istringstream lines(::testing::internal::GetCapturedStderr());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line.size(), 5 + text.size()) << line;
        EXPECT_EQ(line.substr(0, 2), "[t");
        EXPECT_EQ(line.substr(4), " " + text);
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
