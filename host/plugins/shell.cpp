// The shell plug-in's open command: a URL handed to the user's default handler, only when the whole target
// matches the configured pattern (the configuration's plugins["shell"]["open"]). Nothing is run through a
// shell.
//
// Answers: open {path, with?} -> null.

// GCC 12 reports a false "may be used uninitialized" inside <regex> when it inlines the matcher's states
// (sanitizer builds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "host/args.hpp"
#include "host/plugins/basic.hpp"

namespace tw::host {

namespace {

// The matcher of the standard library recurses once per character of the target: a target of some ten
// thousand characters overflows the stack. Longer targets than this are refused before matching.
constexpr size_t kMaxTarget = 2048;

class ShellPlugin : public Plugin {
  public:
    std::string name() const override { return "shell"; }

    Result<void> setup(const AppHandle& app) override {
        const auto& plugins = app.context().config.plugins;
        auto entry = plugins.find("shell");
        if (entry == plugins.end() || !entry->second.is_object()) return {};
        auto open = entry->second.find("open");
        if (open == entry->second.end() || !open->is_string()) return {};
        try {
            pattern_.emplace(open->get<std::string>());
        } catch (const std::regex_error& e) {
            return err(std::string("the shell open pattern does not compile: ") + e.what());
        }
        return {};
    }

    bool invoke(std::string_view command, Invocation& inv) override {
        if (command != "open") return false;
        try {
            auto target = arg<std::string>(inv, "open", "path");
            auto with = arg<std::optional<std::string>>(inv, "open", "with");
            if (target.size() > kMaxTarget) {
                inv.responder.reject_text("the target is too long to open: more than " +
                                          std::to_string(kMaxTarget) + " characters");
                return true;
            }
            if (!pattern_ || !std::regex_match(target, *pattern_)) {
                inv.responder.reject_text("the target does not match the allowed pattern");
                return true;
            }
            // A page may not choose the program that is started.
            if (with) {
                inv.responder.reject_text("opening with a chosen program is not allowed");
                return true;
            }
            auto& opener = AppHandle(inv.app).platform().opener;
            if (!opener) return inv.responder.reject_text("nothing opens URLs on this desktop"), true;
            if (auto opened = opener->open(target, std::nullopt); !opened)
                return inv.responder.reject_text(opened.error()), true;
            inv.responder.resolve("null");
        } catch (const ArgError& e) {
            inv.responder.reject_text(e.text);
        }
        return true;
    }

  private:
    std::optional<std::regex> pattern_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell_plugin() {
    return std::make_unique<ShellPlugin>();
}

}  // namespace tw::host
