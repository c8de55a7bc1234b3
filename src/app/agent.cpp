#include "app/agent.hpp"

#include <algorithm>

#include "base/text.hpp"
#include <array>
#include <span>

namespace tw::app::agent {

namespace {

constexpr std::array<std::string_view, 22> kAutoAllowed = {
    "ls",   "wc",   "rg",   "df",   "du",   "cat",   "pwd",    "head",   "tail",    "file",    "stat",
    "find", "grep", "mdls", "echo", "date", "uname", "mdfind", "whoami", "dirname", "sw_vers", "basename",
};

// How an allowed program reads its options, as far as needed to find the dangerous ones.
enum class Value { none, required, optional };

struct LongOption {
    std::string_view name;
    Value value;
    bool refused;
};

struct ToolRules {
    std::string_view tool;
    // Arguments refused wherever they stand, whole (find's actions are words anywhere in its expression).
    std::span<const std::string_view> refused_words = {};
    // "--name" and "--name=value"; with abbreviations, any prefix of a name is taken for it, as getopt_long
    // takes a unique prefix.
    std::span<const LongOption> long_options = {};
    bool abbreviations = false;
    // Letters of a short-option bundle ("-abc"): refused ones, and those whose value is the rest of the
    // bundle or else the next argument (required) or only the rest of the bundle (optional).
    std::string_view refused_short = {};
    std::string_view short_required = {};
    std::string_view short_optional = {};
    // Operands (arguments that are neither options nor their values) that make the program change something.
    bool (*refused_operand)(std::string_view) = nullptr;
};

constexpr std::string_view kFindActions[] = {"-exec",   "-execdir", "-ok",      "-okdir", "-delete",
                                             "-fprint", "-fprint0", "-fprintf", "-fls"};
// rg runs a preprocessor program (--pre, which --pre-glob selects files for) and, for hyperlinks, a program
// that names the host.
constexpr LongOption kRgLong[] = {{"pre", Value::required, true},
                                  {"pre-glob", Value::required, true},
                                  {"hostname-bin", Value::required, true}};
// file -C writes a compiled magic file.
constexpr LongOption kFileLong[] = {{"compile", Value::none, true}};
// date sets the clock with -s, --set, or an operand that is not a "+FORMAT".
constexpr LongOption kDateLong[] = {
    {"date", Value::required, false},      {"debug", Value::none, false},
    {"file", Value::required, false},      {"iso-8601", Value::optional, false},
    {"reference", Value::required, false}, {"resolution", Value::none, false},
    {"rfc-email", Value::none, false},     {"rfc-822", Value::none, false},
    {"rfc-2822", Value::none, false},      {"rfc-3339", Value::required, false},
    {"set", Value::required, true},        {"uct", Value::none, false},
    {"utc", Value::none, false},           {"universal", Value::none, false},
    {"help", Value::none, false},          {"version", Value::none, false},
};
// mdls -plist writes its answer to a file.
constexpr std::string_view kMdlsWords[] = {"-plist"};

bool date_sets_clock(std::string_view operand) { return !operand.starts_with('+'); }

constexpr ToolRules kRules[] = {
    {.tool = "find", .refused_words = kFindActions},
    {.tool = "rg", .long_options = kRgLong},
    {.tool = "file",
     .long_options = kFileLong,
     .abbreviations = true,
     .refused_short = "C",
     .short_required = "efFmP"},
    {.tool = "date",
     .long_options = kDateLong,
     .abbreviations = true,
     .refused_short = "s",
     .short_required = "dfrs",
     .short_optional = "I",
     .refused_operand = date_sets_clock},
    {.tool = "mdls", .refused_words = kMdlsWords},
};

bool is_short_bundle(std::string_view a) { return a.size() > 1 && a[0] == '-' && a[1] != '-'; }
bool is_long_option(std::string_view a) { return a.size() > 2 && a.starts_with("--"); }
std::string_view long_name(std::string_view a) { return a.substr(2, a.find('=') - 2); }

bool names(const ToolRules& r, const LongOption& o, std::string_view name) {
    return r.abbreviations ? o.name.starts_with(name) : o.name == name;
}

// Whether the argument is, or may be read as, a refused option. Every argument is tested, values and those
// after "--" too: a refusal too many is harmless, one too few is not.
bool refused_option(const ToolRules& r, std::string_view a) {
    if (std::find(r.refused_words.begin(), r.refused_words.end(), a) != r.refused_words.end()) return true;
    if (is_long_option(a)) {
        auto name = long_name(a);
        return std::any_of(r.long_options.begin(), r.long_options.end(),
                           [&](const LongOption& o) { return o.refused && names(r, o, name); });
    }
    if (is_short_bundle(a)) {
        for (char c : a.substr(1)) {
            if (r.refused_short.find(c) != std::string_view::npos) return true;
            if (r.short_required.find(c) != std::string_view::npos) break;
            if (r.short_optional.find(c) != std::string_view::npos) break;
        }
    }
    return false;
}

// Whether an option takes the next argument as its value. Only a certain reading says yes, so that an operand
// is never passed over by mistake.
bool takes_next(const ToolRules& r, std::string_view a) {
    if (is_long_option(a)) {
        if (a.find('=') != std::string_view::npos) return false;
        auto name = long_name(a);
        for (const auto& o : r.long_options)
            if (o.name == name) return o.value == Value::required;
        bool any = false;
        for (const auto& o : r.long_options) {
            if (!names(r, o, name)) continue;
            if (o.value != Value::required) return false;
            any = true;
        }
        return any;
    }
    for (size_t i = 1; i < a.size(); ++i) {
        if (r.short_optional.find(a[i]) != std::string_view::npos) return false;
        if (r.short_required.find(a[i]) != std::string_view::npos) return i + 1 == a.size();
    }
    return false;
}

Error refusal(std::string_view arg, std::string_view command) {
    return err("argument '" + std::string(arg) + "' is not allowed for " + std::string(command) +
               "; it must be run through a confirmed action");
}

std::string describe_duration(std::chrono::milliseconds d) {
    auto ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string describe_size(size_t bytes) {
    if (bytes != 0 && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Runs the program and turns a stop at a limit into its error text.
Result<platform::ProcessOutput> run_bounded(platform::Processes& processes, const std::string& name,
                                            const std::vector<std::string>& args,
                                            const platform::ProcessOptions& options) {
    auto out = processes.run(name, args, options);
    if (!out) return err("failed to run " + name + ": " + out.error());
    for (auto [truncated, stream] : {std::pair{out->stdout_truncated, "standard output"},
                                     std::pair{out->stderr_truncated, "standard error"}}) {
        if (truncated)
            return err(name + " wrote more than " + describe_size(options.output_limit.value_or(0)) +
                       " to its " + stream + "; it was stopped");
    }
    if (out->timed_out)
        return err(name + " did not finish within " +
                   describe_duration(options.time_limit.value_or(std::chrono::milliseconds{0})) +
                   "; it was stopped");
    return out;
}

// Unicode White_Space, in UTF-8.


int32_t exit_code(const platform::ExitStatus& status) {
    return status.kind == platform::ExitStatus::Kind::signaled ? 128 + status.value : status.value;
}

}  // namespace

platform::ProcessOptions agent_process_options() {
    platform::ProcessOptions options;
    options.time_limit = kAgentTimeLimit;
    options.output_limit = kAgentOutputLimit;
    return options;
}

bool is_auto_allowed(std::string_view command) {
    return std::find(kAutoAllowed.begin(), kAutoAllowed.end(), command) != kAutoAllowed.end();
}

Result<void> check_arguments(std::string_view command, const std::vector<std::string>& args) {
    auto rules =
        std::find_if(std::begin(kRules), std::end(kRules), [&](auto& r) { return r.tool == command; });
    if (rules == std::end(kRules)) return {};
    const ToolRules& r = *rules;
    bool value_next = false;
    bool operands_only = false;
    for (const auto& a : args) {
        if (refused_option(r, a)) return refusal(a, command);
        if (!r.refused_operand) continue;
        if (value_next) {
            value_next = false;
        } else if (!operands_only && a == "--") {
            operands_only = true;
        } else if (!operands_only && (is_long_option(a) || is_short_bundle(a))) {
            value_next = takes_next(r, a);
        } else if (r.refused_operand(a)) {
            return refusal(a, command);
        }
    }
    return {};
}

Result<CommandOutput> agent_run_command(platform::Processes& processes, const std::string& command,
                                        const std::vector<std::string>& args,
                                        const platform::ProcessOptions& options) {
    if (!is_auto_allowed(command))
        return err("command '" + command +
                   "' is not on the auto-allow list; it must be run through a confirmed action");
    if (auto checked = check_arguments(command, args); !checked) return std::move(checked).take_error();
    auto out = run_bounded(processes, command, args, options);
    if (!out) return std::move(out).take_error();
    return CommandOutput{utf8_lossy(out->stdout_bytes), utf8_lossy(out->stderr_bytes),
                         exit_code(out->status)};
}

Result<std::vector<std::string>> agent_search_files(platform::Processes& processes, const std::string& query,
                                                    std::optional<uint64_t> max_results,
                                                    const platform::ProcessOptions& options) {
    auto trimmed = trim_unicode(query);
    if (trimmed.empty()) return err("query must not be empty");
    const size_t wanted = static_cast<size_t>(std::clamp<uint64_t>(max_results.value_or(50), 1, 500));
    // Reading stops, and the program is stopped, once the wanted lines are in: the rest would be dropped.
    platform::ProcessOptions bounded = options;
    bounded.stdout_enough = [wanted, scanned = size_t{0}, found = size_t{0}](std::string_view out) mutable {
        for (size_t end; found < wanted && (end = out.find('\n', scanned)) != std::string_view::npos;
             scanned = end + 1) {
            std::string_view line = out.substr(scanned, end - scanned);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!line.empty()) ++found;
        }
        return found >= wanted;
    };
    auto out = run_bounded(processes, "mdfind", {std::string(trimmed)}, bounded);
    if (!out) return std::move(out).take_error();
    if (!out->stopped_early && !out->status.success())
        return err("mdfind exited with " + platform::describe(out->status) + ": " +
                   std::string(trim_unicode(utf8_lossy(out->stderr_bytes))));

    const std::string text = utf8_lossy(out->stdout_bytes);
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size() && lines.size() < wanted;) {
        size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line(text.data() + start, end - start);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}


}  // namespace tw::app::agent
