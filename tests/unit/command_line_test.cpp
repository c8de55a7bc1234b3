// The program's own options, the run-time test settings' gate and the private files' umask.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "app/command_line.hpp"
#include "base/private_umask.hpp"
#include "base/test_settings.hpp"
#include "config/build_settings.hpp"
#include "config/context.hpp"
#include "config/identity.hpp"
#include "support/scoped_env.hpp"

namespace tw {
namespace {

using test::ScopedEnv;

TEST(CommandLine, HelpAndVersionAreAnsweredAndNothingElse) {
    const std::string version = std::string("tallowick ") + config::kVersion + "\n";
    for (const char* option : {"--version", "-V"}) {
        auto answer = app::answer_command_line({"tallowick", option});
        ASSERT_TRUE(answer) << option;
        EXPECT_EQ(answer->text, version);
        EXPECT_EQ(answer->status, 0);
    }
    for (const char* option : {"--help", "-h"}) {
        auto answer = app::answer_command_line({"tallowick", option});
        ASSERT_TRUE(answer) << option;
        EXPECT_EQ(answer->text.rfind("Usage: tallowick [tallowick://LINK]\n", 0), 0u) << answer->text;
        EXPECT_NE(answer->text.find("--version"), std::string::npos);
        EXPECT_NE(answer->text.find("TALLOWICK_API_WS"), std::string::npos);
        EXPECT_EQ(answer->status, 0);
    }
    // The program's own command lines: none, a deep link, or options among other arguments.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tallowick"}, {"tallowick", "tallowick://auth?token=x"},
          {"tallowick", "--help", "tallowick://x"}, {"tallowick", "--versions"}, {"tallowick", "help"}})
        EXPECT_FALSE(app::answer_command_line(args)) << args.back();
}

// The tests' build honours the test settings; once refused (what the packaged program does first), none
// counts any more. Refusing cannot be undone, so it happens in a child process.
TEST(TestSettings, TheTestsBuildHonoursThemAndThePackagedProgramRefusesThem) {
    ASSERT_TRUE(test_settings_honoured());
    ScopedEnv endpoint("TALLOWICK_UPDATE_ENDPOINT", "https://127.0.0.1:1/latest.json");
    ScopedEnv key("TALLOWICK_UPDATER_PUBKEY", "c29tZSBrZXk=");
    EXPECT_EQ(config::updater_settings().endpoint, "https://127.0.0.1:1/latest.json");
    EXPECT_EQ(config::updater_settings().pubkey, "c29tZSBrZXk=");
    EXPECT_NE(app::help_text().find("TALLOWICK_UPDATE_ENDPOINT"), std::string::npos);

    EXPECT_EXIT(
        {
            refuse_test_settings();
            ::setenv("TALLOWICK_UPDATE_ENDPOINT", "http://not-https.example/", 1);
            const auto s = config::updater_settings();  // an endpoint that would stop start-up counts not
            const bool built_in =
                s.endpoint == config::build::kUpdateEndpoint && s.pubkey == config::build::kUpdaterPubkey;
            const bool quiet = !test_setting("TALLOWICK_UPDATER_PUBKEY") && !test_settings_honoured() &&
                               app::help_text().find("TALLOWICK_UPDATE_ENDPOINT") == std::string::npos;
            std::_Exit(built_in && quiet ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PrivateUmask, FilesAreTheUsersAloneAndTheUsersUmaskIsKept) {
    EXPECT_EXIT(
        {
            ::umask(022);
            use_private_umask();
            use_private_umask();  // a second call keeps the first one's
            const mode_t now = ::umask(077);
            std::_Exit(now == 077 && user_umask() == 022 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tw
