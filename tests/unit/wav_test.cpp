#include "recording/wav.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording/wav_repair.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_samples.hpp"

namespace tw::recording {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Hex digits written in groups: "52494646 26000000" is "5249464626000000".
std::string no_spaces(std::string h) {
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return h;
}

std::vector<uint8_t> unhex(const std::string& spaced) {
    const std::string h = no_spaces(spaced);
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

WavWriter make_writer(const fs::path& p, const WavSpec& spec) {
    auto w = WavWriter::create(p, spec);
    if (!w) ADD_FAILURE() << w.error();
    return std::move(w).value();
}

struct HeaderCase {
    uint16_t channels;
    uint32_t rate;
    std::string
        header;  // hex in groups, everything before the samples, after finalize with one frame of zeros
};

// Byte-exact headers: the plain form for 1 and 2 channels, the extensible form above (cbSize 22, 16 valid
// bits, the channel mask, the PCM sub-format GUID); sizes written at finalize.
TEST(WavWriter, WritesByteExactHeaders) {
    const HeaderCase cases[] = {
        {1, 16000,
         "52494646 26000000 57415645 666d7420 10000000 0100 0100 803e0000 007d0000 0200 1000 64617461 "
         "02000000"},
        {2, 48000,
         "52494646 28000000 57415645 666d7420 10000000 0100 0200 80bb0000 00ee0200 0400 1000 64617461 "
         "04000000"},
        {6, 44100,
         "52494646 48000000 57415645 666d7420 28000000 feff 0600 44ac0000 30130800 0c00 1000 "
         "1600 1000 3f000000 0100000000001000800000aa00389b71 64617461 0c000000"},
        {20, 8000,
         "52494646 64000000 57415645 666d7420 28000000 feff 1400 401f0000 00e20400 2800 1000 "
         "1600 1000 ffff0300 0100000000001000800000aa00389b71 64617461 28000000"},
    };
    tw::testing::ScratchDir dir{"tw-wav"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const auto path = dir.path / ("h" + std::to_string(c.channels) + ".wav");
        auto w = make_writer(path, {c.channels, c.rate, 16, false});
        const std::string want = no_spaces(c.header);
        const std::string open_header = hex(file_bytes(path));
        ASSERT_EQ(open_header.size(), want.size());
        // Before finalize both sizes are zero.
        EXPECT_EQ(open_header.substr(8, 8), "00000000");
        EXPECT_EQ(open_header.substr(open_header.size() - 8), "00000000");
        for (uint16_t i = 0; i < c.channels; ++i) ASSERT_TRUE(w.write_sample(0));
        ASSERT_TRUE(w.finalize());
        const std::string bytes = hex(file_bytes(path));
        EXPECT_EQ(bytes.substr(0, want.size()), want);
        EXPECT_EQ(bytes.size(), want.size() + c.channels * 4u);
    }
}

TEST(WavWriter, RefusesSpecsItCannotWrite) {
    tw::testing::ScratchDir dir{"tw-wav"};
    EXPECT_FALSE(WavWriter::create(dir.path / "a.wav", {2, 48000, 16, true}));
    EXPECT_FALSE(WavWriter::create(dir.path / "b.wav", {2, 48000, 24, false}));
    EXPECT_FALSE(WavWriter::create(dir.path / "c.wav", {0, 48000, 16, false}));
    auto missing = WavWriter::create(dir.path / "no" / "such" / "d.wav", {1, 48000, 16, false});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Many buffers' worth of samples, the extremes included, come back in order, in the format they were written in.
TEST(WavWriter, RoundTripsThroughTheReader) {
    tw::testing::ScratchDir dir{"tw-wav"};
    const auto path = dir.path / "r.wav";
    std::vector<int16_t> samples;
    for (int i = 0; i < 3 * 40000; ++i) samples.push_back(static_cast<int16_t>((i * 7919) % 65536 - 32768));
    samples[0] = -32768;
    samples[1] = 32767;
    {
        auto w = make_writer(path, {3, 22050, 16, false});
        ASSERT_TRUE(w.write_sample(samples[0]));
        ASSERT_TRUE(w.write_samples(std::span(samples).subspan(1)));
        EXPECT_EQ(w.samples_written(), samples.size());
        ASSERT_TRUE(w.finalize());
        EXPECT_FALSE(w.write_sample(1));
        EXPECT_FALSE(w.finalize());
    }
    WavSpec spec;
    EXPECT_EQ(tw::testing::read_wav_samples(path, &spec), samples);
    EXPECT_EQ(spec, (WavSpec{3, 22050, 16, false}));
}

TEST(WavWriter, DestructorFinalizesAnUnfinishedFile) {
    tw::testing::ScratchDir dir{"tw-wav"};
    const auto path = dir.path / "d.wav";
    {
        auto w = make_writer(path, {2, 8000, 16, false});
        ASSERT_TRUE(w.write_samples(std::vector<int16_t>{1, -2, 3, -4}));
        WavWriter moved = std::move(w);  // the moved-from writer must not finalize or close anything
    }
    const std::string bytes = file_bytes(path);
    EXPECT_EQ(hex(bytes.substr(4, 4)), "2c000000");
    EXPECT_EQ(hex(bytes.substr(40, 4)), "08000000");
    EXPECT_EQ(tw::testing::read_wav_samples(path), (std::vector<int16_t>{1, -2, 3, -4}));
}

TEST(WavWriter, FinalizeFailsOnAPartialFrameButStillWritesTheSizes) {
    tw::testing::ScratchDir dir{"tw-wav"};
    const auto path = dir.path / "p.wav";
    auto w = make_writer(path, {2, 8000, 16, false});
    ASSERT_TRUE(w.write_samples(std::vector<int16_t>{5, 6, 7}));
    auto r = w.finalize();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not a whole number of frames"), std::string::npos) << r.error();
    EXPECT_EQ(hex(file_bytes(path).substr(40, 4)), "06000000");
    EXPECT_EQ(tw::testing::read_wav_samples(path), (std::vector<int16_t>{5, 6, 7}));
}

// The stop before the size fields would wrap, with a small limit in place of 4 GiB: whole frames only, every
// later write refused, one log line, and the file still finalizes.
TEST(WavWriter, StopsAppendingAtTheDataLimit) {
    tw::testing::ScratchDir dir{"tw-wav"};
    const auto path = dir.path / "l.wav";
    auto created = WavWriter::create(path, {2, 8000, 16, false}, 10);  // rounds down to two frames
    ASSERT_TRUE(created) << created.error();
    auto w = std::move(created).value();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(w.write_samples(std::vector<int16_t>{1, 2, 3, 4}));
    auto over = w.write_sample(5);
    auto again = w.write_samples(std::vector<int16_t>{6, 7});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().find("limit"), std::string::npos) << over.error();
    EXPECT_FALSE(again);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(path.string()), std::string::npos) << log;
    ASSERT_TRUE(w.finalize());
    EXPECT_EQ(tw::testing::read_wav_samples(path), (std::vector<int16_t>{1, 2, 3, 4}));
}

TEST(WavWriter, ABlockThatCrossesTheDataLimitKeepsWhatFits) {
    tw::testing::ScratchDir dir{"tw-wav"};
    const auto path = dir.path / "b.wav";
    auto created = WavWriter::create(path, {2, 8000, 16, false}, 8);
    ASSERT_TRUE(created) << created.error();
    auto w = std::move(created).value();
    ::testing::internal::CaptureStderr();
    auto over = w.write_samples(std::vector<int16_t>{1, 2, 3, 4, 5, 6});
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(over);
    ASSERT_TRUE(w.finalize());
    EXPECT_EQ(tw::testing::read_wav_samples(path), (std::vector<int16_t>{1, 2, 3, 4}));
}

// Blocks read across the reader's buffer give the samples written; a file cut short gives what it holds,
// then the error.
TEST(WavFileReader, ReadsBlocksAndReportsATruncationAfterTheSamplesBeforeIt) {
    tw::testing::ScratchDir dir{"tw-wav"};
    const auto path = dir.path / "r.wav";
    std::vector<int16_t> written(100000);
    for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<int16_t>(i * 7919);
    {
        auto w = make_writer(path, {1, 16000, 16, false});
        ASSERT_TRUE(w.write_samples(written));
        ASSERT_TRUE(w.finalize());
    }
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader) << reader.error();
    std::vector<int16_t> got, block(777);
    for (;;) {
        auto n = reader->read_samples(block);
        ASSERT_TRUE(n) << n.error();
        if (*n == 0) break;
        got.insert(got.end(), block.begin(), block.begin() + static_cast<long>(*n));
    }
    EXPECT_EQ(got, written);

    fs::resize_file(path, 44 + 2 * 1000 + 1);  // 1000 whole samples and half of the next
    auto cut = WavReader::open(path);
    ASSERT_TRUE(cut) << cut.error();
    std::vector<int16_t> all(5000);
    auto first = cut->read_samples(all);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 1000u);
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + 1000, written.begin()));
    EXPECT_FALSE(cut->read_samples(all));
}

TEST(WavWriter, TheRealLimitKeepsTheRiffSizeWithin32Bits) {
    EXPECT_EQ(wav_data_limit({2, 48000, 16, false}), 0xFFFFFFFFull - 36 - 3);  // multiple of 4
    EXPECT_EQ(wav_data_limit({6, 48000, 16, false}), (0xFFFFFFFFull - 60) / 12 * 12);
}

struct ReaderCase {
    const char* name;
    std::string bytes;       // hex of the whole file, in groups
    const char* open_error;  // substring, or nullptr when open succeeds
    const char* sample_error;
};

TEST(WavFileReader, RefusesWhatItCannotRead) {
    const std::string float_fmt =
        "52494646 2c000000 57415645 666d7420 10000000 0300 0100 401f0000 007d0000 0400 2000 "
        "64617461 08000000 0000803f 000080bf";
    const std::string int24_fmt =
        "52494646 2a000000 57415645 666d7420 10000000 0100 0100 401f0000 c05d0000 0300 1800 "
        "64617461 06000000 010000 020000";
    const std::string ext_float =
        "52494646 48000000 57415645 666d7420 28000000 feff 0300 401f0000 00770100 0c00 2000 "
        "1600 2000 07000000 0300000000001000800000aa00389b71 64617461 0c000000 "
        "000000000000000000000000";
    const std::string short_data =
        "52494646 2c000000 57415645 666d7420 10000000 0100 0100 401f0000 803e0000 0200 1000 "
        "64617461 08000000 0100 0200";
    const ReaderCase cases[] = {
        {"float32", float_fmt, nullptr, "32-bit float"},
        {"int24", int24_fmt, nullptr, "24-bit integer"},
        {"extensible float", ext_float, nullptr, "32-bit float"},
        {"data chunk longer than the file", short_data, nullptr, "ends before the end of its data chunk"},
        {"not riff", "4e4f504500000000", "not a RIFF/WAVE file", nullptr},
        {"no data chunk", no_spaces(float_fmt).substr(0, 72), "no data chunk", nullptr},
    };
    tw::testing::ScratchDir dir{"tw-wav"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path / "x.wav";
        write_file(path, unhex(c.bytes));
        auto r = WavReader::open(path);
        if (c.open_error) {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().find(c.open_error), std::string::npos) << r.error();
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        // Short data: the samples that are there come first, the error where the file ends early.
        if (c.bytes == short_data) {
            EXPECT_EQ(r->total_samples(), 4u);
            EXPECT_EQ(**r->next_sample(), 1);
            EXPECT_EQ(**r->next_sample(), 2);
        }
        auto s = r->next_sample();
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().find(c.sample_error), std::string::npos) << s.error();
    }
    // The header of a float file is still read.
    write_file(dir.path / "f.wav", unhex(float_fmt));
    auto f = WavReader::open(dir.path / "f.wav");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->spec(), (WavSpec{1, 8000, 32, true}));
    EXPECT_EQ(f->total_samples(), 2u);
}

// The format chunk's size is the file's word: past the 40 bytes of fields the rest is skipped. A 72-byte file
// that claims a 4 GiB format chunk gets its error without memory set aside for the claim (checked under a
// 1 GiB address-space limit); a longer chunk that the file does hold is read past.
TEST(WavFileReader, AFormatChunkIsSkippedPastItsFieldsNeverHeld) {
    tw::testing::ScratchDir dir{"tw-wav"};
    const std::string fields = "0100 0100 401f0000 803e0000 0200 1000";
    const std::string zeros24 = "00000000 00000000 00000000 00000000 00000000 00000000";
    write_file(dir.path / "long.wav", unhex("52494646 44000000 57415645 666d7420 2c000000 " + fields + " " +
                                            zeros24 + " 00000000 64617461 04000000 0100 0200"));
    auto r = WavReader::open(dir.path / "long.wav");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->spec(), (WavSpec{1, 8000, 16, false}));
    EXPECT_EQ(**r->next_sample(), 1);
    EXPECT_EQ(**r->next_sample(), 2);

    const auto huge = dir.path / "huge.wav";
    write_file(huge, unhex("52494646 4c000000 57415645 666d7420 f0ffffff " + fields + " " + zeros24 +
                           " 64617461 04000000 0100 0200"));
#if defined(__SANITIZE_ADDRESS__)
    auto h = WavReader::open(huge);
    ASSERT_FALSE(h);
    EXPECT_NE(h.error().find("ends inside its format chunk"), std::string::npos) << h.error();
#else
    auto open_in_1_gib = [&huge] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 1ull << 30;
        ::setrlimit(RLIMIT_AS, &limit);
        auto h = WavReader::open(huge);
        std::exit(!h && h.error().find("ends inside its format chunk") != std::string::npos ? 0 : 1);
    };
    EXPECT_EXIT(open_in_1_gib(), ::testing::ExitedWithCode(0), "");
#endif
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// Other programs read our files as we meant them, and we read theirs (with extra chunks) sample for sample.
TEST(WavFiles, AgreeWithSoxAndFfprobe) {
    if (std::system("command -v sox >/dev/null && command -v ffprobe >/dev/null") != 0)
        GTEST_SKIP() << "sox or ffprobe missing";
    tw::testing::ScratchDir dir{"tw-wav"};
    const auto ours = dir.path / "ours.wav";
    std::vector<int16_t> samples;
    {
        auto w = make_writer(ours, {6, 48000, 16, false});
        for (int i = 0; i < 4800 * 6; ++i)
            samples.push_back(static_cast<int16_t>(10000 * std::sin(i * 0.01)));
        ASSERT_TRUE(w.write_samples(samples));
        ASSERT_TRUE(w.finalize());
    }
    const std::string q = "'" + ours.string() + "'";
    EXPECT_EQ(run("sox --i -c " + q), "6\n");
    EXPECT_EQ(run("sox --i -r " + q), "48000\n");
    EXPECT_EQ(run("sox --i -b " + q), "16\n");
    EXPECT_EQ(run("sox --i -s " + q), "4800\n");
    const std::string streams = run("ffprobe -v error -show_streams " + q);
    for (const char* line : {"codec_name=pcm_s16le", "channels=6", "sample_rate=48000", "channel_layout=5.1",
                             "duration_ts=4800"})
        EXPECT_NE(streams.find(line), std::string::npos) << line << "\n" << streams;
    // sox's raw decoding of our file is our samples.
    const std::string raw = run("sox " + q + " -t raw -");
    ASSERT_EQ(raw.size(), samples.size() * 2);
    EXPECT_EQ(std::memcmp(raw.data(), samples.data(), raw.size()), 0);

    // A file sox writes (3 channels, with a LIST chunk of comments) reads as sox decodes it.
    const auto theirs = dir.path / "theirs.wav";
    run("sox -n -r 8000 -c 3 -b 16 --comment 'made for the test' '" + theirs.string() +
        "' synth 0.05 sine 440 sine 660 sine 880");
    WavSpec spec;
    const auto read = tw::testing::read_wav_samples(theirs, &spec);
    EXPECT_EQ(spec, (WavSpec{3, 8000, 16, false}));
    const std::string decoded = run("sox '" + theirs.string() + "' -t raw -");
    ASSERT_EQ(decoded.size(), read.size() * 2);
    EXPECT_EQ(std::memcmp(decoded.data(), read.data(), decoded.size()), 0);
}

// A process that dies while it writes (no finalize, no destructor) leaves a valid file: every half second of
// audio the samples and the sizes reach the file, so at most the last half second is missing, and sox and
// ffprobe read what our reader reads.
TEST(WavWriter, AProcessThatDiesLeavesAValidFileMissingAtMostTheLastHalfSecond) {
    const bool tools = std::system("command -v sox >/dev/null && command -v ffprobe >/dev/null") == 0;
    tw::testing::ScratchDir dir{"tw-wav"};
    const WavSpec specs[] = {{1, 8000, 16, false}, {2, 48000, 16, false}, {6, 16000, 16, false}};
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.channels);
        const auto path = dir.path / ("killed" + std::to_string(spec.channels) + ".wav");
        const size_t second = size_t{spec.sample_rate} * spec.channels;
        std::vector<int16_t> samples(second * 7 / 2);  // 3.5 s
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(static_cast<int>(i * 31 % 20000) - 10000);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto w = WavWriter::create(path, spec);
            if (!w) ::_exit(1);
            const size_t block = second / 100;  // 10 ms at a time, as a device delivers them
            for (size_t at = 0; at < samples.size(); at += block)
                (void)w->write_samples(std::span(samples).subspan(at, std::min(block, samples.size() - at)));
            ::kill(::getpid(), SIGKILL);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        WavSpec got;
        const auto read = tw::testing::read_wav_samples(path, &got);
        EXPECT_EQ(got, spec);
        EXPECT_GE(read.size(), samples.size() - second / 2);
        EXPECT_LE(read.size(), samples.size());
        EXPECT_EQ(read.size() % spec.channels, 0u);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), samples.begin()));
        if (!tools) continue;
        const std::string q = "'" + path.string() + "'";
        const std::string frames = std::to_string(read.size() / spec.channels);
        EXPECT_EQ(run("sox --i -s " + q), frames + "\n");
        const std::string streams = run("ffprobe -v error -show_streams " + q);
        EXPECT_NE(streams.find("duration_ts=" + frames + "\n"), std::string::npos) << streams;
        const std::string raw = run("sox " + q + " -t raw -");
        ASSERT_EQ(raw.size(), read.size() * 2);
        EXPECT_EQ(std::memcmp(raw.data(), read.data(), raw.size()), 0);
    }
}

}  // namespace
}  // namespace tw::recording

namespace tw::recording {
namespace {

// The repair of a WAV file whose writer died: its sizes become those of the whole frames on disk (a torn frame
// is cut off); a file whose sizes are right, one that is not in our header forms, and one that its writer still
// holds are left alone.
TEST(WavRepair, TheSizesBecomeThoseOfTheWholeFramesOnDisk) {
    tw::testing::ScratchDir dir{"tw-wav-repair"};
    struct Case {
        const char* name;
        WavSpec spec;
        size_t extra_bytes;  // written after the last checkpoint, as a process that dies leaves them
        bool repaired;
        size_t frames_after;
    };
    const Case cases[] = {
        {"stereo, stale sizes", {2, 48000, 16, false}, 4 * 1000, true, 24000 + 1000},
        {"stereo, a torn frame", {2, 48000, 16, false}, 4 * 1000 + 3, true, 24000 + 1000},
        {"six channels (extensible)", {6, 16000, 16, false}, 12 * 10, true, 8000 + 10},
        {"sizes already right", {1, 8000, 16, false}, 0, false, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path / "left.wav";
        {
            auto w = WavWriter::create(path, c.spec);
            ASSERT_TRUE(w);
            // Half a second of audio: the checkpoint wrote its sizes; then the writer is gone without a word.
            std::vector<int16_t> half(size_t{c.spec.sample_rate} * c.spec.channels / 2, 7);
            ASSERT_TRUE(w->write_samples(half));
            ASSERT_TRUE(w->finalize());
        }
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << std::string(c.extra_bytes, '\x01');
        }
        auto repaired = repair_wav_header(path);
        ASSERT_TRUE(repaired) << repaired.error();
        EXPECT_EQ(repaired->repaired, c.repaired);
        auto reader = WavReader::open(path);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(reader->total_samples(), c.frames_after * c.spec.channels);
        EXPECT_EQ(fs::file_size(path), (c.spec.channels > 2 ? 68 : 44) + c.frames_after * c.spec.channels * 2);
        ASSERT_TRUE(repaired->seconds);
        EXPECT_NEAR(*repaired->seconds, double(c.frames_after) / c.spec.sample_rate, 1e-9);
    }

    // Not a WAV file of ours, and a file being written: untouched.
    const auto other = dir.path / "other.wav";
    std::ofstream(other, std::ios::binary) << std::string(48, 'x');
    const std::string before = file_bytes(other);
    auto untouched = repair_wav_header(other);
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(untouched->repaired);
    EXPECT_EQ(file_bytes(other), before);
    auto writing = WavWriter::create(dir.path / "busy.wav", WavSpec{1, 8000, 16, false});
    ASSERT_TRUE(writing);
    ASSERT_TRUE(writing->write_samples(std::vector<int16_t>(100, 1)));
    auto busy = repair_wav_header(dir.path / "busy.wav");
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->repaired);
}

}  // namespace
}  // namespace tw::recording
