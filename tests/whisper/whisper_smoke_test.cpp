// whisper.cpp driven the way local dictation drives it (one context opened without a state with the dictation's
// context parameters, a new decoding state per recognition, the dictation's own recognition parameters), on the
// synthetic models the build writes into TW_TEST_MODEL_DIR.
#include <gtest/gtest.h>
#include <unistd.h>
#include <whisper.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "dictate/model.hpp"

namespace {

const std::filesystem::path k_model_dir = TW_TEST_MODEL_DIR;
constexpr int k_sample_rate = 16000;
struct FreeContext {
    void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
struct FreeState {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using Context = std::unique_ptr<whisper_context, FreeContext>;
using State = std::unique_ptr<whisper_state, FreeState>;

Context open_model(const std::filesystem::path& path) {
    return Context(whisper_init_from_file_with_params_no_state(path.string().c_str(),
                                                               tw::dictate::model_context_params()));
}

// The dictation's parameters with `threads`; without the vocabulary prompt where `prompt` is false.
whisper_full_params recognition_params(int threads, bool prompt = true) {
    whisper_full_params params = tw::dictate::recognition_params(threads);
    if (!prompt) params.initial_prompt = nullptr;
    return params;
}

// One recognition with its own decoding state: the segments' texts joined with nothing between them.
std::string recognise(whisper_context* ctx, const std::vector<float>& samples,
                      const whisper_full_params& params) {
    State state(whisper_init_state(ctx));
    if (!state) {
        ADD_FAILURE() << "whisper_init_state returned no state";
        return {};
    }
    const int status =
        whisper_full_with_state(ctx, state.get(), params, samples.data(), static_cast<int>(samples.size()));
    EXPECT_EQ(status, 0);
    std::string text;
    const int segments = whisper_full_n_segments_from_state(state.get());
    for (int i = 0; i < segments; ++i) text += whisper_full_get_segment_text_from_state(state.get(), i);
    return text;
}

std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * k_sample_rate), 0.0F);
}

std::vector<float> tone(double seconds, double hz, float amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * k_sample_rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz *
                                                             static_cast<double>(i) / k_sample_rate));
    }
    return samples;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SyntheticModel : public testing::Test {
  protected:
    static void SetUpTestSuite() { model_ = open_model(k_model_dir / "ggml-synthetic.bin").release(); }
    static void TearDownTestSuite() {
        whisper_free(model_);
        model_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(model_, nullptr) << "cannot load " << k_model_dir / "ggml-synthetic.bin";
    }

    static whisper_context* model_;
};
whisper_context* SyntheticModel::model_ = nullptr;

struct RecognitionCase {
    const char* name;
    std::vector<float> samples;
    int threads;
    bool prompt;
};

// The model writes its scripted text whatever it hears; the dictation's filter then trims the leading space.
TEST_F(SyntheticModel, RecognisesTheScriptedTextWithTheDictationParameters) {
    const std::vector<RecognitionCase> cases = {
        {"2 s of silence, vocabulary prompt, 8 threads", silence(2.0), 8, true},
        {"2 s of a 440 Hz tone, vocabulary prompt, 1 thread", tone(2.0, 440.0, 0.3F), 1, true},
        {"2 s of a 440 Hz tone, no prompt, 4 threads", tone(2.0, 440.0, 0.3F), 4, false},
        {"0.2 s of a tone", tone(0.2, 440.0, 0.3F), 4, true},
        {"the longest test recording, 30 s", tone(30.0, 220.0, 0.3F), 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recognise(model_, c.samples, recognition_params(c.threads, c.prompt)), " hello world");
    }
}

// The context is shared and every recognition makes its own state, so one does not see the last one's text.
TEST_F(SyntheticModel, RecognitionsOnOneContextAreIndependent) {
    const auto params = recognition_params(4);
    EXPECT_EQ(recognise(model_, tone(2.0, 440.0, 0.3F), params), " hello world");
    EXPECT_EQ(recognise(model_, silence(2.0), params), " hello world");
}

// The shortest input the dictation hands over, 0.1 s, gives success and no segment: the library stops when no
// more than 100 ms are left to decode.
TEST_F(SyntheticModel, ShortestInputGivesNoSegment) {
    EXPECT_EQ(recognise(model_, tone(0.1, 440.0, 0.3F), recognition_params(4)), "");
}

// Reads a little-endian int32 at `offset` and moves past it.
std::int32_t read_i32(const std::string& bytes, std::size_t& offset) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    offset += sizeof value;
    return value;
}

// The length of the part before the first tensor: magic and hyper-parameters, mel filters, vocabulary.
std::size_t tensors_offset(const std::string& model) {
    std::size_t offset = 4 + 11 * 4;
    const std::int32_t n_mel = read_i32(model, offset);
    const std::int32_t n_fft = read_i32(model, offset);
    offset += static_cast<std::size_t>(n_mel) * static_cast<std::size_t>(n_fft) * sizeof(float);
    const std::int32_t n_tokens = read_i32(model, offset);
    for (std::int32_t i = 0; i < n_tokens; ++i) offset += static_cast<std::size_t>(read_i32(model, offset));
    return offset;
}

class ModelFiles : public testing::Test {
  protected:
    void SetUp() override {
        // One folder per test and process: ctest runs the tests of this file in parallel processes.
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("tw-whisper-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        good_ = read_file(k_model_dir / "ggml-synthetic.bin");
        ASSERT_GT(good_.size(), 100000U);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const char* name, const std::string& bytes) const {
        const auto path = dir_ / name;
        write_file(path, bytes);
        return path;
    }

    std::filesystem::path dir_;
    std::string good_;
};

TEST_F(ModelFiles, UnusableFilesGiveNoContext) {
    std::string bad_magic = good_;
    bad_magic[0] = 'x';
    const std::size_t tensors = tensors_offset(good_);
    const std::vector<std::pair<const char*, std::filesystem::path>> cases = {
        {"a tensor of the wrong shape", k_model_dir / "ggml-broken.bin"},
        {"a missing file", dir_ / "missing.bin"},
        {"a wrong magic number", write("magic.bin", bad_magic)},
        // None of the tensors the header calls for (third_party/whisper/no-tensors.patch).
        {"cut after the header", write("header.bin", good_.substr(0, 48))},
        {"cut before the first tensor", write("no-tensors.bin", good_.substr(0, tensors))},
        {"cut inside the first tensor", write("first.bin", good_.substr(0, tensors + 100))},
        {"cut in the middle", write("half.bin", good_.substr(0, good_.size() / 2))},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_model(path), nullptr);
    }
}

}  // namespace
