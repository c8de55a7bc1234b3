// The file-system plug-in: reading files and folders and creating folders, inside the scope it is given.
//
// Answers: exists -> bool; mkdir -> null; read_dir -> [{name, isDirectory, isFile, isSymlink}] sorted by name
// (a link is reported as a link, not followed); read_file -> the bytes as a JSON array of numbers;
// read_text_file -> the text as a JSON string (bytes that are not UTF-8 become U+FFFD); read_text_file_lines
// -> a reader id (a number); read_text_file_lines_next {rid} -> the next line without its "\n" or "\r\n", or
// null once the file is done, which also drops the reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "base/json_write.hpp"
#include "host/args.hpp"
#include "host/plugins/basic.hpp"

namespace tw::host {

namespace {

namespace fs = std::filesystem;

struct FsOptions {
    std::optional<uint32_t> base_dir;
    std::optional<bool> recursive;
    static constexpr const char* json_name = "FsOptions";
    static constexpr auto json_fields() {
        return std::tuple{json::field("baseDir", &FsOptions::base_dir),
                          json::field("recursive", &FsOptions::recursive)};
    }
};

struct DirEntry {
    std::string name;
    bool is_directory = false;
    bool is_file = false;
    bool is_symlink = false;
    static constexpr auto json_fields() {
        return std::tuple{
            json::field("name", &DirEntry::name), json::field("isDirectory", &DirEntry::is_directory),
            json::field("isFile", &DirEntry::is_file), json::field("isSymlink", &DirEntry::is_symlink)};
    }
};

std::string errno_text(int e) {
    return std::generic_category().message(e);
}

std::string too_large(const std::string& shown, uint64_t size) {
    return "file too large to read: " + shown + " holds " + std::to_string(size) +
           " bytes, more than the limit of " + std::to_string(kFsReadLimit);
}

// A text file being read line by line.
struct LineReader {
    std::mutex mutex;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
    std::string shown;
};

struct FsState {
    FsScope scope;
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<LineReader>> readers;
    uint32_t next_rid = 1;
};

// A path the scope admitted: the canonical one to touch and the one the page named, for messages.
struct Target {
    fs::path real;
    std::string shown;
};

Result<Target> admit(const FsState& state, const std::string& path, const FsOptions& options) {
    fs::path requested(path);
    if (options.base_dir) {
        auto it = state.scope.base_dirs.find(static_cast<BaseDirectory>(*options.base_dir));
        if (it == state.scope.base_dirs.end())
            return err("unknown base directory " + std::to_string(*options.base_dir));
        requested = it->second / requested;
    }
    std::string shown = requested.string();
    // The system calls would stop at a NUL byte, touching another path than the one checked.
    if (shown.find('\0') != std::string::npos || !state.scope.admit) return err("forbidden path: " + shown);
    auto real = state.scope.admit(requested);
    if (!real) return err("forbidden path: " + shown);
    return Target{std::move(*real), std::move(shown)};
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

Result<std::string> read_all(const Target& t) {
    Fd fd(::open(t.real.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return err("failed to open " + t.shown + ": " + errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return err("failed to examine " + t.shown + ": " + errno_text(errno));
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > kFsReadLimit)
        return err(too_large(t.shown, st.st_size));
    std::string data;
    data.reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
    constexpr size_t kChunk = 1 << 20;
    for (;;) {
        size_t old = data.size();
        data.resize(old + kChunk);
        ssize_t n = ::read(fd.get(), data.data() + old, kChunk);
        if (n < 0) {
            if (errno == EINTR) {
                data.resize(old);
                continue;
            }
            return err("failed to read " + t.shown + ": " + errno_text(errno));
        }
        data.resize(old + static_cast<size_t>(n));
        if (n == 0) break;
        // The file grew while it was read.
        if (data.size() > kFsReadLimit) return err(too_large(t.shown, data.size()));
    }
    return data;
}

std::string bytes_json(std::string_view data) {
    static const auto numbers = [] {
        std::array<std::string, 256> out;
        for (size_t i = 0; i < out.size(); ++i) out[i] = std::to_string(i);
        return out;
    }();
    std::string out;
    out.reserve(data.size() * 4 + 2);
    out += '[';
    for (size_t i = 0; i < data.size(); ++i) {
        if (i != 0) out += ',';
        out += numbers[static_cast<unsigned char>(data[i])];
    }
    out += ']';
    return out;
}

Result<std::string> exists(const Target& t) {
    std::error_code ec;
    fs::file_status st = fs::status(t.real, ec);
    if (st.type() == fs::file_type::not_found) return std::string("false");
    if (ec) return err("failed to examine " + t.shown + ": " + ec.message());
    return std::string("true");
}

Result<std::string> make_dir(const Target& t, bool recursive) {
    if (recursive) {
        std::error_code ec;
        fs::create_directories(t.real, ec);
        if (ec) return err("failed to create directory " + t.shown + ": " + ec.message());
    } else if (::mkdir(t.real.c_str(), 0777) != 0) {
        return err("failed to create directory " + t.shown + ": " + errno_text(errno));
    }
    return std::string("null");
}

Result<std::string> read_dir(const Target& t) {
    std::error_code ec;
    fs::directory_iterator it(t.real, ec);
    if (ec) return err("failed to read directory " + t.shown + ": " + ec.message());
    std::vector<DirEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        fs::file_status st = it->symlink_status(type_ec);
        entries.push_back(DirEntry{it->path().filename().string(), fs::is_directory(st),
                                   fs::is_regular_file(st), fs::is_symlink(st)});
    }
    if (ec) return err("failed to read directory " + t.shown + ": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return json::encode(entries);
}

Result<std::string> open_lines(FsState& state, const Target& t) {
    auto reader = std::make_shared<LineReader>();
    reader->file.reset(std::fopen(t.real.c_str(), "rbe"));
    if (!reader->file) return err("failed to open " + t.shown + ": " + errno_text(errno));
    reader->shown = t.shown;
    std::lock_guard lk(state.mutex);
    uint32_t rid = state.next_rid++;
    state.readers.emplace(rid, std::move(reader));
    return json::encode(rid);
}

Result<std::string> next_line(FsState& state, uint32_t rid) {
    std::shared_ptr<LineReader> reader;
    {
        std::lock_guard lk(state.mutex);
        auto it = state.readers.find(rid);
        if (it == state.readers.end()) return err("unknown resource id " + std::to_string(rid));
        reader = it->second;
    }
    std::lock_guard lk(reader->mutex);
    std::FILE* f = reader->file.get();
    std::string line;
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') {
        if (line.size() >= kFsReadLimit)
            return err("line too long in " + reader->shown + ": more than " + std::to_string(kFsReadLimit) +
                       " bytes");
        line.push_back(static_cast<char>(c));
    }
    if (c == EOF) {
        if (std::ferror(f)) return err("failed to read " + reader->shown + ": " + errno_text(errno));
        if (line.empty()) {
            std::lock_guard state_lk(state.mutex);
            state.readers.erase(rid);
            return std::string("null");
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return json::encode(line);
}

// Runs a step on the blocking pool and answers the page with its outcome.
Task answer_step(Runtime* runtime, Responder responder, std::function<Result<std::string>()> work) {
    auto outcome = co_await runtime->spawn_blocking(std::move(work));
    if (!outcome) {
        responder.reject_text(outcome.error());
    } else if (!*outcome) {
        responder.reject_text(outcome->error());
    } else {
        responder.resolve(std::move(outcome->value()));
    }
}

class FsPlugin : public Plugin {
  public:
    explicit FsPlugin(FsScope scope) : state_(std::make_shared<FsState>()) {
        state_->scope = std::move(scope);
    }

    std::string name() const override { return "fs"; }

    bool invoke(std::string_view command, Invocation& inv) override {
        std::function<Result<std::string>()> work;
        try {
            work = prepare(command, inv);
        } catch (const ArgError& e) {
            inv.responder.reject_text(e.text);
            return true;
        }
        // The grant names keys of this group that are no commands; they are answered here, by their bare
        // name.
        if (!work) {
            inv.responder.reject_text("Command " + std::string(command) + " not found");
            return true;
        }
        Runtime& runtime = AppHandle(inv.app).runtime();
        runtime.spawn(answer_step(&runtime, inv.responder, std::move(work)));
        return true;
    }

  private:
    // The command's work with its arguments decoded, or nothing for an unknown command.
    std::function<Result<std::string>()> prepare(std::string_view command, const Invocation& inv) {
        auto state = state_;
        if (command == "read_text_file_lines_next") {
            auto rid = arg<uint32_t>(inv, command, "rid");
            return [state, rid] { return next_line(*state, rid); };
        }
        using Op = Result<std::string> (*)(FsState&, const Target&, const FsOptions&);
        static constexpr std::pair<std::string_view, Op> kOps[] = {
            {"exists", [](FsState&, const Target& t, const FsOptions&) { return exists(t); }},
            {"mkdir", [](FsState&, const Target& t,
                         const FsOptions& o) { return make_dir(t, o.recursive.value_or(false)); }},
            {"read_dir", [](FsState&, const Target& t, const FsOptions&) { return read_dir(t); }},
            {"read_file",
             [](FsState&, const Target& t, const FsOptions&) -> Result<std::string> {
                 auto data = read_all(t);
                 if (!data) return std::move(data).take_error();
                 return bytes_json(*data);
             }},
            {"read_text_file",
             [](FsState&, const Target& t, const FsOptions&) -> Result<std::string> {
                 auto data = read_all(t);
                 if (!data) return std::move(data).take_error();
                 return json::encode(*data);
             }},
            {"read_text_file_lines",
             [](FsState& s, const Target& t, const FsOptions&) { return open_lines(s, t); }},
        };
        auto op =
            std::find_if(std::begin(kOps), std::end(kOps), [&](const auto& e) { return e.first == command; });
        if (op == std::end(kOps)) return {};
        auto path = arg<std::string>(inv, command, "path");
        auto options = arg<std::optional<FsOptions>>(inv, command, "options").value_or(FsOptions{});
        return [state, fn = op->second, path = std::move(path), options]() -> Result<std::string> {
            auto target = admit(*state, path, options);
            if (!target) return std::move(target).take_error();
            return fn(*state, *target, options);
        };
    }

    std::shared_ptr<FsState> state_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin(FsScope scope) {
    return std::make_unique<FsPlugin>(std::move(scope));
}

}  // namespace tw::host
