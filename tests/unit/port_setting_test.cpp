#include <gtest/gtest.h>

#include "config/context.hpp"

namespace tw::config {
namespace {

TEST(PortSetting, TakesAWholePortNumberAndRefusesEverythingElse) {
    struct Case {
        const char* value;
        int port;  // -1: refused
    } cases[] = {
        {nullptr, 0}, {"", 0},       {"1", 1},      {"4464", 4464}, {"65535", 65535},
        {"0", -1},    {"65536", -1}, {"70000", -1}, {"-1", -1},     {"+80", -1},
        {" 80", -1},  {"80 ", -1},   {"8o", -1},    {"0x50", -1},   {"99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        auto port = port_setting(c.value);
        if (c.port < 0) {
            ASSERT_FALSE(port);
            EXPECT_EQ(port.error(), "TALLOWICK_PORT must be a port number from 1 to 65535, not \"" +
                                        std::string(c.value) + "\"");
        } else {
            ASSERT_TRUE(port) << port.error();
            EXPECT_EQ(*port, c.port);
        }
    }
}

}  // namespace
}  // namespace tw::config
