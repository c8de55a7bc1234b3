// The start-at-login plug-in: the platform's entry that starts the program when the user logs in.
//
// Answers: enable -> null; disable -> null; is_enabled -> bool.
#include "host/plugins/basic.hpp"

namespace tw::host {

namespace {

class AutostartPlugin : public Plugin {
  public:
    explicit AutostartPlugin(std::vector<std::string> args) : args_(std::move(args)) {}

    std::string name() const override { return "autostart"; }

    bool invoke(std::string_view command, Invocation& inv) override {
        if (command != "enable" && command != "disable" && command != "is_enabled") return false;
        auto& autostart = AppHandle(inv.app).platform().autostart;
        if (!autostart) {
            inv.responder.reject_text("start at login is not available on this desktop");
            return true;
        }
        if (command == "is_enabled") {
            auto enabled = autostart->is_enabled();
            if (!enabled) return inv.responder.reject_text(enabled.error()), true;
            inv.responder.resolve(*enabled ? "true" : "false");
            return true;
        }
        auto done = command == "enable" ? autostart->enable(args_) : autostart->disable();
        if (!done) return inv.responder.reject_text(done.error()), true;
        inv.responder.resolve("null");
        return true;
    }

  private:
    std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> args) {
    return std::make_unique<AutostartPlugin>(std::move(args));
}

}  // namespace tw::host
