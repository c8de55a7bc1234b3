#include "recording/upload.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/put_server.hpp"
#include "posix/process.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"

namespace tw::recording {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers every run with the same outcome and remembers the calls, with the file each handed-over
// descriptor was open on at the time of the call (its device and inode).
struct FakeProcesses : platform::Processes {
    struct Call {
        std::string program;
        std::vector<std::string> args;
        platform::ProcessOptions options;
        std::vector<std::pair<dev_t, ino_t>> handed;
    };
    // curl's success: the answer's status after its (empty) body.
    Result<platform::ProcessOutput> outcome = platform::ProcessOutput{"200", "", {}};
    std::vector<Call> calls;
    Result<platform::ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                                        const platform::ProcessOptions& options) override {
        Call c{std::string(program), args, options, {}};
        for (int fd : options.inherited_fds) {
            struct stat st {};
            EXPECT_EQ(::fstat(fd, &st), 0);
            c.handed.emplace_back(st.st_dev, st.st_ino);
        }
        calls.push_back(std::move(c));
        return outcome;
    }
};

std::pair<dev_t, ino_t> identity(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return {st.st_dev, st.st_ino};
}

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

// A refusal with a huge body keeps only the end of it: curl's words and the last 64 KiB of the body.
TEST(Upload, AHugeRefusalKeepsOnlyTheTailOfTheAnswer) {
    Folders f;
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
    auto server = fakes::PutServer::start({403, block, 64});
    ASSERT_TRUE(server) << server.error();
    auto processes = platform::posix::make_processes();
    auto sent =
        run_curl_upload(*processes, f.data, f.recording.string(), (*server)->url("/b/k"), "audio/wav");
    ASSERT_FALSE(sent);
    const std::string head =
        "curl upload failed (status Some(22)): curl: (22) The requested URL returned error: 403\n";
    EXPECT_EQ(sent.error(), head + block.substr(block.size() - 64 * 1024));
}

// A server that takes the file and never answers: curl gives up once nothing moved for the stall limit.
TEST(Upload, AServerThatNeverAnswersEndsTheUploadWithAClearError) {
    Folders f;
    fakes::PutServerOptions silent;
    silent.answer = false;
    auto server = fakes::PutServer::start(silent);
    ASSERT_TRUE(server) << server.error();
    auto processes = platform::posix::make_processes();
    auto sent = run_curl_upload(*processes, f.data, f.recording.string(), (*server)->url("/b/k"), "audio/wav",
                                std::chrono::seconds(2));
    ASSERT_FALSE(sent);
    const std::string head =
        "curl upload failed (status Some(28)): the upload made no progress for 2 seconds and was stopped; "
        "curl: (28) ";
    EXPECT_EQ(sent.error().substr(0, head.size()), head) << sent.error();
    ASSERT_EQ((*server)->requests().size(), 1u);
    EXPECT_EQ((*server)->requests()[0].body, read_file(f.recording));
}

// Only a 2xx answer is a success; a redirect is a failure with its status, and where it points is never
// asked.
TEST(Upload, AnyAnswerOutside2xxFailsWithItsStatusAndNoRedirectIsFollowed) {
    Folders f;
    auto elsewhere = fakes::PutServer::start();
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    const std::string location = (*elsewhere)->url("/other");
    auto processes = platform::posix::make_processes();
    struct Case {
        unsigned status;
        std::string error;  // empty: a success
    };
    const auto redirect = [](unsigned status) {
        return "curl upload failed (status Some(0)): the requested URL returned error: " +
               std::to_string(status) + " (redirects are not followed)\nsee there";
    };
    const Case cases[] = {
        {200, ""},
        {204, ""},
        {301, redirect(301)},
        {302, redirect(302)},
        {307, redirect(307)},
        {308, redirect(308)},
        {500,
         "curl upload failed (status Some(22)): curl: (22) The requested URL returned error: 500\nsee there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fakes::PutServerOptions options{c.status, c.status == 204 ? "" : "see there"};
        options.location = location;
        auto server = fakes::PutServer::start(options);
        ASSERT_TRUE(server) << server.error();
        auto sent =
            run_curl_upload(*processes, f.data, f.recording.string(), (*server)->url("/b/k"), "audio/wav");
        if (c.error.empty())
            EXPECT_TRUE(sent) << sent.error();
        else
            EXPECT_EQ(sent ? std::string("a success") : sent.error(), c.error);
        EXPECT_EQ((*server)->requests().size(), 1u);
    }
    EXPECT_TRUE((*elsewhere)->requests().empty());
}

// The progress follows what curl has read of the file: it starts at 0, stands below the whole while the
// server holds the body, rises without going back, and ends at the file's size once the server has taken it.
TEST(Upload, ReportsTheBytesSentAsCurlReadsTheFile) {
    Folders f;
    const fs::path big = f.data / "screen_recording.mp4";
    constexpr uint64_t kSize = 24u << 20;
    {
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 4096);
        std::ofstream out(big, std::ios::binary);
        for (uint64_t i = 0; i < kSize / block.size(); ++i) out << block;
    }
    fakes::PutServerOptions options;
    options.hold_after = 1u << 20;
    auto server = fakes::PutServer::start(options);
    ASSERT_TRUE(server) << server.error();
    auto processes = platform::posix::make_processes();

    std::mutex mutex;
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    auto reported = [&] {
        std::lock_guard lk(mutex);
        return reports;
    };
    Result<void> sent = err("not run");
    std::thread upload([&] {
        sent = run_curl_upload(*processes, f.data, big.string(), (*server)->url("/b/k"), "video/mp4",
                               kUploadStallLimit, [&](uint64_t done, uint64_t total) {
                                   std::lock_guard lk(mutex);
                                   reports.emplace_back(done, total);
                               });
    });
    // Part of the file read while the rest waits on the held server.
    const bool partway = tw::testing::eventually([&] {
        for (const auto& [done, total] : reported())
            if (done > 0 && done < total) return true;
        return false;
    });
    (*server)->release();
    upload.join();
    ASSERT_TRUE(partway);
    ASSERT_TRUE(sent) << sent.error();
    const auto all = reported();
    ASSERT_GE(all.size(), 3u);
    using Report = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(all.front(), Report(0, kSize));
    EXPECT_EQ(all.back(), Report(kSize, kSize));
    for (size_t i = 1; i < all.size(); ++i) {
        EXPECT_LE(all[i - 1].first, all[i].first) << i;
        EXPECT_EQ(all[i].second, kSize);
    }
    ASSERT_EQ((*server)->requests().size(), 1u);
    EXPECT_EQ((*server)->requests()[0].body.size(), kSize);
}

TEST(Upload, PassesTheArgumentsInOrderAndWordsCurlsOutcomes) {
    Folders f;
    FakeProcesses p;
    ASSERT_TRUE(run_curl_upload(p, f.data, (f.data / "sub" / ".." / f.recording.filename()).string(),
                                "HTTPS://host.example/k", ""));
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].program, "curl");
    // A minute without progress ends the upload; curl reads the checked file through descriptor 3, and only
    // the last 64 KiB of what it writes are kept.
    EXPECT_EQ(p.calls[0].args, (std::vector<std::string>{"--silent",
                                                         "--show-error",
                                                         "--fail-with-body",
                                                         "--globoff",
                                                         "--proto",
                                                         "=http,https",
                                                         "--connect-timeout",
                                                         "60",
                                                         "--speed-limit",
                                                         "1",
                                                         "--speed-time",
                                                         "60",
                                                         "--write-out",
                                                         "%{http_code}",
                                                         "-X",
                                                         "PUT",
                                                         "-H",
                                                         "Content-Type: ",
                                                         "--upload-file",
                                                         "/dev/fd/3",
                                                         "--url",
                                                         "HTTPS://host.example/k"}));
    EXPECT_EQ(p.calls[0].handed, (std::vector{identity(f.recording)}));
    // The last 64 KiB of each stream, and the status curl writes after the body.
    EXPECT_EQ(p.calls[0].options.output_tail, 64u * 1024 + 3);
    EXPECT_FALSE(p.calls[0].options.output_limit);
    // A link inside the folder to a file inside sends that file.
    fs::create_symlink(f.recording, f.data / "sub" / "alias.wav");
    ASSERT_TRUE(run_curl_upload(p, f.data, (f.data / "sub" / "alias.wav").string(), "http://h/k", "audio/wav"));
    EXPECT_EQ(p.calls.back().handed, (std::vector{identity(f.recording)}));

    struct Case {
        Result<platform::ProcessOutput> outcome;
        std::string error;
    };
    platform::ProcessOutput failed{
        "body\xff", "curl: (6) Could not resolve host\n", {platform::ExitStatus::Kind::exited, 6}};
    platform::ProcessOutput killed{"", "", {platform::ExitStatus::Kind::signaled, 9}};
    platform::ProcessOutput stalled{
        "000",
        "curl: (28) Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds\n",
        {platform::ExitStatus::Kind::exited, 28}};
    platform::ProcessOutput refused{"<Error/>403",
                                    "curl: (22) The requested URL returned error: 403\n",
                                    {platform::ExitStatus::Kind::exited, 22}};
    platform::ProcessOutput redirected{"moved307", "", {}};
    platform::ProcessOutput silent{"", "", {}};
    const Case cases[] = {
        {failed, "curl upload failed (status Some(6)): curl: (6) Could not resolve host\nbody\xef\xbf\xbd"},
        {refused,
         "curl upload failed (status Some(22)): curl: (22) The requested URL returned error: 403\n<Error/>"},
        {redirected,
         "curl upload failed (status Some(0)): the requested URL returned error: 307 (redirects are not "
         "followed)\nmoved"},
        {silent, "curl upload failed (status Some(0)): curl reported no answer from the server\n"},
        {stalled,
         "curl upload failed (status Some(28)): the upload made no progress for 60 seconds and was stopped; "
         "curl: (28) Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds\n"},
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
    const std::string fifo = (f.data / "pipe.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A second name of a file outside, and a file inside with a second name inside.
    const std::string hard_out = (f.data / "hard.wav").string();
    fs::create_hard_link(f.outside, hard_out);
    const std::string twice = (f.data / "twice.wav").string();
    write_file(twice, "RIFF");
    fs::create_hard_link(twice, f.data / "sub" / "again.wav");
    const std::string two_links =
        ": the file has 2 hard links, and only a file with one link inside the application data folder is "
        "sent";
    const std::string nul = rec + std::string("\0.txt", 5);
    const Case cases[] = {
        {hard_out, "http://h/k", "audio/wav", "refused to upload " + hard_out + two_links},
        {twice, "http://h/k", "audio/wav", "refused to upload " + twice + two_links},
        {nul, "http://h/k", "audio/wav", "forbidden path: " + nul},
        {rec, std::string("http://h/k\0-o/tmp/x", 19), "audio/wav",
         "refused to upload " + rec + ": the upload URL is not an http or https URL"},
        {fifo, "http://h/k", "audio/wav",
         "refused to upload " + fifo + ": not a regular file inside the application data folder"},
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
    fs::create_directories(f.root.path / "elsewhere");
    fs::create_directory_symlink(f.root.path / "elsewhere", f.data / "away");
    write_file(f.root.path / "elsewhere" / "a.wav", "not yours either");
    const std::string refused = ": not a regular file inside the application data folder";
    struct Case {
        std::string file, error;
    };
    const std::string missing = (f.data / "gone.wav").string();
    const std::string missing_folder = (f.data / "nowhere" / "a.wav").string();
    const std::string dotdot = (f.data / "sub" / ".." / ".." / "secret.txt").string();
    const std::string dir = (f.data / "sub").string();
    const std::string via_link = (f.data / "away" / "a.wav").string();
    const std::string nul = f.recording.string() + std::string("\0x", 2);
    const Case cases[] = {
        {nul, "forbidden path: " + nul},
        {missing, "failed to delete " + missing + ": No such file or directory (os error 2)"},
        {missing_folder, "failed to delete " + missing_folder + ": No such file or directory (os error 2)"},
        {f.outside.string(), "failed to delete " + f.outside.string() + refused},
        {dotdot, "failed to delete " + dotdot + refused},
        {via_link, "failed to delete " + via_link + refused},
        {dir, "failed to delete " + dir + refused},
        {dir + "/", "failed to delete " + dir + "/" + refused},
        {f.data.string(), "failed to delete " + f.data.string() + refused},
        {(f.data / "sub" / "..").string(), "failed to delete " + (f.data / "sub" / "..").string() + refused},
    };
    for (const auto& c : cases) {
        auto deleted = delete_local_file(f.data, c.file);
        ASSERT_FALSE(deleted) << c.file;
        EXPECT_EQ(deleted.error(), c.error);
    }
    EXPECT_TRUE(fs::exists(f.outside));
    EXPECT_TRUE(fs::exists(f.root.path / "elsewhere" / "a.wav"));
    EXPECT_TRUE(fs::is_directory(f.data / "sub"));
    EXPECT_TRUE(fs::exists(f.recording));  // the name before the NUL

    // A read-only file inside goes, reached through ".." inside the folder as well.
    fs::permissions(f.recording, fs::perms::owner_read);
    ASSERT_TRUE(delete_local_file(f.data, (f.data / "sub" / ".." / f.recording.filename()).string()));
    EXPECT_FALSE(fs::exists(f.recording));
    // Without a data folder nothing is deleted.
    write_file(f.data / "a.wav", "x");
    EXPECT_FALSE(delete_local_file({}, (f.data / "a.wav").string()));
    EXPECT_TRUE(fs::exists(f.data / "a.wav"));
}

// A symbolic link in the data folder is removed itself, wherever it points; its target stays.
TEST(DeleteLocalFile, RemovesALinkAndNeverItsTarget) {
    Folders f;
    const fs::path inside = f.data / "sub" / "inside.wav";
    write_file(inside, "stays");
    const fs::path links[] = {f.data / "to-outside.wav", f.data / "to-inside.wav", f.data / "dangling.wav",
                              f.data / "to-folder"};
    fs::create_symlink(f.outside, links[0]);
    fs::create_symlink(inside, links[1]);
    fs::create_symlink(f.data / "gone.wav", links[2]);
    fs::create_directory_symlink(f.root.path, links[3]);
    for (const auto& link : links) {
        auto deleted = delete_local_file(f.data, link.string());
        ASSERT_TRUE(deleted) << link << ": " << deleted.error();
        EXPECT_FALSE(fs::is_symlink(link)) << link;
    }
    EXPECT_EQ(read_file(f.outside), "not yours");
    EXPECT_EQ(read_file(inside), "stays");
    EXPECT_TRUE(fs::is_directory(f.root.path));
}

// A thread swaps a folder inside for a link to a folder outside and back while deletions and uploads of a
// file "in" it run: nothing outside is ever deleted or handed to curl.
TEST(DeleteLocalFile, AFolderSwappedForALinkNeverLeadsOutside) {
    Folders f;
    const fs::path elsewhere = f.root.path / "elsewhere";
    fs::create_directories(elsewhere);
    write_file(elsewhere / "victim.wav", "not yours");
    const auto outside_file = identity(elsewhere / "victim.wav");
    const fs::path sub = f.data / "sub", parked = f.data / "sub.real";
    const int real = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // follows the folder's moves
    ASSERT_GE(real, 0);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done.load()) {
            if (::rename(sub.c_str(), parked.c_str()) != 0) continue;
            (void)::symlink(elsewhere.c_str(), sub.c_str());
            (void)::unlink(sub.c_str());
            (void)::rename(parked.c_str(), sub.c_str());
        }
    });
    FakeProcesses p;
    const std::string target = (sub / "victim.wav").string();
    int deleted = 0;
    for (int i = 0; i < 20000; ++i) {
        const int fd = ::openat(real, "victim.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        if (i % 4 == 0) {
            (void)run_curl_upload(p, f.data, target, "http://h/k", "audio/wav");
        } else if (delete_local_file(f.data, target)) {
            ++deleted;
        }
    }
    done = true;
    swapper.join();
    ::close(real);

    EXPECT_GT(deleted, 0);
    EXPECT_EQ(read_file(elsewhere / "victim.wav"), "not yours");
    EXPECT_EQ(identity(elsewhere / "victim.wav"), outside_file);
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
    EXPECT_FALSE(p.calls.empty());
    for (const auto& call : p.calls) EXPECT_NE(call.handed, (std::vector{outside_file}));
}

}  // namespace
}  // namespace tw::recording
