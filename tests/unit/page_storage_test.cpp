// The pages' storage that the loopback transport keeps in the data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "host/page_storage.hpp"
#include "support/scratch_dir.hpp"

namespace tw {
namespace {

using host::PageStorage;
using json::Json;

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageStorage, ChangesAreKeptInThePrivateFileAndAnsweredForTheOtherWindows) {
    testing::ScratchDir dir("tw-page-storage");
    const auto file = dir.path / "page-storage.json";
    {
        PageStorage storage(file);
        EXPECT_EQ(storage.items_json(), "{}");
        EXPECT_FALSE(storage.carried());
        auto frame = storage.apply(Json::parse(R"({"set":{"autoCaptureMeetings":"false","onboarded":"1"}})"));
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_EQ(*frame, R"({"storage":{"set":{"autoCaptureMeetings":"false","onboarded":"1"}}})");
        // The same value again changes nothing.
        EXPECT_EQ(*storage.apply(Json::parse(R"({"set":{"onboarded":"1"}})")), "");
        EXPECT_EQ(*storage.apply(Json::parse(R"({"remove":["onboarded","missing"]})")),
                  R"({"storage":{"remove":["onboarded"]}})");
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PageStorage again(file);
    EXPECT_EQ(again.items_json(), R"({"autoCaptureMeetings":"false"})");
}

TEST(PageStorage, TheEarlierStorageIsCarriedOverOnceWithoutReplacingWhatIsHeld) {
    testing::ScratchDir dir("tw-page-storage");
    const auto file = dir.path / "page-storage.json";
    PageStorage storage(file);
    ASSERT_TRUE(storage.apply(Json::parse(R"({"set":{"theme":"dark"}})")));
    auto frame = storage.apply(Json::parse(R"({"carry":{"theme":"light","autoCaptureMeetings":"false"}})"));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(*frame, R"({"storage":{"set":{"autoCaptureMeetings":"false"}}})");
    EXPECT_TRUE(storage.carried());
    EXPECT_TRUE(PageStorage(file).carried());
    EXPECT_EQ(PageStorage(file).items_json(), R"({"autoCaptureMeetings":"false","theme":"dark"})");

    // Without an earlier storage nothing is ever carried over: a later run on another port takes nothing.
    const auto fresh = dir.path / "fresh.json";
    PageStorage first(fresh);
    first.nothing_to_carry();
    EXPECT_TRUE(PageStorage(fresh).carried());
}

TEST(PageStorage, WrongChangesAndTooMuchAreRefusedAndAnUnreadableFileIsSetAside) {
    testing::ScratchDir dir("tw-page-storage");
    const auto file = dir.path / "page-storage.json";
    PageStorage storage(file);
    for (const char* bad : {R"([])", R"({"set":[]})", R"({"set":{"k":1}})", R"({"remove":"k"})",
                            R"({"remove":[1]})", R"({"clear":true})"})
        EXPECT_FALSE(storage.apply(Json::parse(bad))) << bad;
    const std::string big(PageStorage::kLimit, 'x');
    auto refused = storage.apply(Json{{"set", {{"big", big}}}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("more than"), std::string::npos);
    EXPECT_EQ(storage.items_json(), "{}");

    std::ofstream(file) << "{not json";
    PageStorage reread(file);
    EXPECT_EQ(reread.items_json(), "{}");
    EXPECT_EQ(read(dir.path / "page-storage.json.unreadable"), "{not json");
}

}  // namespace
}  // namespace tw
