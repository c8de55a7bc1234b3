#include "recording/upload.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/put_server.hpp"
#include "posix/process.hpp"
#include "support/scratch_dir.hpp"

namespace tw::recording {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Answers every run with the same outcome and remembers the calls.
struct FakeProcesses : platform::Processes {
    Result<platform::ProcessOutput> outcome = platform::ProcessOutput{};
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    Result<platform::ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                                        const platform::ProcessOptions&) override {
        calls.emplace_back(std::string(program), args);
        return outcome;
    }
};

// A data folder with a recording in it, and a file outside it.
struct Folders {
    tw::testing::ScratchDir root{"tw-upload"};
    fs::path data = root.path / "data";
    fs::path recording = data / "recording_20250314_093005.wav";
    fs::path outside = root.path / "secret.txt";
    Folders() {
        fs::create_directories(data / "sub");
        write_file(recording, std::string("RIFF\0\0\0\0WAVE", 12) + std::string(3000, '\x7f'));
        write_file(outside, "not yours");
    }
};

TEST(Upload, SendsTheFileWithItsContentTypeThroughCurl) {
    Folders f;
    auto server = fakes::PutServer::start();
    ASSERT_TRUE(server) << server.error();
    auto processes = platform::posix::make_processes();
    // Brackets and braces reach the server as they are: no URL globbing.
    const std::string target = "/bucket/recording.wav?X-Signature=ab%2Fc&range=[1-2]&k={a,b}";
    auto sent =
        run_curl_upload(*processes, f.data, f.recording.string(), (*server)->url(target), "audio/wav");
    ASSERT_TRUE(sent) << sent.error();
    auto requests = (*server)->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, target);
    EXPECT_EQ(requests[0].content_type, "audio/wav");
    std::ifstream in(f.recording, std::ios::binary);
    EXPECT_EQ(requests[0].body, std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(Upload, AServerRefusalGivesCurlsStatusErrorAndTheResponseBody) {
    Folders f;
    auto server = fakes::PutServer::start({403, "<Error>AccessDenied</Error>"});
    ASSERT_TRUE(server) << server.error();
    auto processes = platform::posix::make_processes();
    auto sent =
        run_curl_upload(*processes, f.data, f.recording.string(), (*server)->url("/b/k"), "audio/wav");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(),
              "curl upload failed (status Some(22)): curl: (22) The requested URL returned error: 403\n"
              "<Error>AccessDenied</Error>");
    EXPECT_EQ((*server)->requests().size(), 1u);
}

TEST(Upload, PassesTheArgumentsInOrderAndWordsCurlsOutcomes) {
    Folders f;
    FakeProcesses p;
    const fs::path canonical = fs::canonical(f.recording);
    ASSERT_TRUE(run_curl_upload(p, f.data, (f.data / "sub" / ".." / f.recording.filename()).string(),
                                "HTTPS://host.example/k", ""));
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].first, "curl");
    EXPECT_EQ(p.calls[0].second, (std::vector<std::string>{
                                     "--silent", "--show-error", "--fail-with-body", "--globoff", "--proto",
                                     "=http,https", "-X", "PUT", "-H", "Content-Type: ", "--upload-file",
                                     canonical.string(), "--url", "HTTPS://host.example/k"}));

    struct Case {
        Result<platform::ProcessOutput> outcome;
        std::string error;
    };
    platform::ProcessOutput failed{
        "body\xff", "curl: (6) Could not resolve host\n", {platform::ExitStatus::Kind::exited, 6}};
    platform::ProcessOutput killed{"", "", {platform::ExitStatus::Kind::signaled, 9}};
    const Case cases[] = {
        {failed, "curl upload failed (status Some(6)): curl: (6) Could not resolve host\nbody\xef\xbf\xbd"},
        {killed, "curl upload failed (status None): "},
        {err("No such file or directory (os error 2)"), "failed to spawn curl: program not found"},
        {err("Permission denied (os error 13)"), "failed to spawn curl: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        p.outcome = c.outcome;
        auto sent = run_curl_upload(p, f.data, f.recording.string(), "http://h/k", "audio/wav");
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.error);
    }
}

// Nothing outside the data folder, no missing file, no odd URL or header value reaches curl.
TEST(Upload, RefusesBeforeCurlStarts) {
    Folders f;
    fs::create_symlink(f.outside, f.data / "link.wav");
    const std::string rec = f.recording.string();
    struct Case {
        std::string file, url, content_type, error;
    };
    const std::string missing = (f.data / "gone.wav").string();
    const std::string dotdot = (f.data / ".." / "secret.txt").string();
    const std::string link = (f.data / "link.wav").string();
    const std::string dir = (f.data / "sub").string();
    const std::string outside = f.outside.string();
    const Case cases[] = {
        {missing, "http://h/k", "audio/wav", "file does not exist: " + missing},
        {outside, "http://h/k", "audio/wav",
         "refused to upload " + outside + ": not a regular file inside the application data folder"},
        {dotdot, "http://h/k", "audio/wav",
         "refused to upload " + dotdot + ": not a regular file inside the application data folder"},
        {link, "http://h/k", "audio/wav",
         "refused to upload " + link + ": not a regular file inside the application data folder"},
        {dir, "http://h/k", "audio/wav",
         "refused to upload " + dir + ": not a regular file inside the application data folder"},
        {rec, "ftp://h/k", "audio/wav",
         "refused to upload " + rec + ": the upload URL is not an http or https URL"},
        {rec, "file:///etc/passwd", "audio/wav",
         "refused to upload " + rec + ": the upload URL is not an http or https URL"},
        {rec, "/relative/k", "audio/wav",
         "refused to upload " + rec + ": the upload URL is not an http or https URL"},
        {rec, "-o/tmp/x", "audio/wav",
         "refused to upload " + rec + ": the upload URL is not an http or https URL"},
        {rec, "http:/h", "audio/wav",
         "refused to upload " + rec + ": the upload URL is not an http or https URL"},
        {rec, "http://h/k", "audio/wav\r\nX-Injected: 1",
         "refused to upload " + rec + ": the content type holds a control character"},
    };
    FakeProcesses p;
    for (const auto& c : cases) {
        auto sent = run_curl_upload(p, f.data, c.file, c.url, c.content_type);
        ASSERT_FALSE(sent) << c.file << " " << c.url;
        EXPECT_EQ(sent.error(), c.error);
    }
    EXPECT_TRUE(p.calls.empty());
}

TEST(DeleteLocalFile, DeletesOnlyRegularFilesInsideTheDataFolder) {
    Folders f;
    fs::create_symlink(f.outside, f.data / "link.txt");
    const std::string refused = ": not a regular file inside the application data folder";
    struct Case {
        std::string file, error;
    };
    const std::string missing = (f.data / "gone.wav").string();
    const std::string dotdot = (f.data / "sub" / ".." / ".." / "secret.txt").string();
    const std::string link = (f.data / "link.txt").string();
    const std::string dir = (f.data / "sub").string();
    const Case cases[] = {
        {missing, "failed to delete " + missing + ": No such file or directory (os error 2)"},
        {f.outside.string(), "failed to delete " + f.outside.string() + refused},
        {dotdot, "failed to delete " + dotdot + refused},
        {link, "failed to delete " + link + refused},
        {dir, "failed to delete " + dir + refused},
        {f.data.string(), "failed to delete " + f.data.string() + refused},
    };
    for (const auto& c : cases) {
        auto deleted = delete_local_file(f.data, c.file);
        ASSERT_FALSE(deleted) << c.file;
        EXPECT_EQ(deleted.error(), c.error);
    }
    EXPECT_TRUE(fs::exists(f.outside));
    EXPECT_TRUE(fs::is_directory(f.data / "sub"));

    // A read-only file inside goes, reached through ".." inside the folder as well.
    fs::permissions(f.recording, fs::perms::owner_read);
    ASSERT_TRUE(delete_local_file(f.data, (f.data / "sub" / ".." / f.recording.filename()).string()));
    EXPECT_FALSE(fs::exists(f.recording));
    // Without a data folder nothing is deleted.
    write_file(f.data / "a.wav", "x");
    EXPECT_FALSE(delete_local_file({}, (f.data / "a.wav").string()));
    EXPECT_TRUE(fs::exists(f.data / "a.wav"));
}

}  // namespace
}  // namespace tw::recording
