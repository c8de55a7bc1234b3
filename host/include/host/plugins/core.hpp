// The framework's built-in command groups that pages call: "window", "webview", "app" and "path".
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/app.hpp"
#include "host/args.hpp"

namespace tw::host {

// The framework's own version, as "plugin:app|framework_version" reports it.
inline constexpr std::string_view kFrameworkVersion = "1.0.0";

// The four groups, in the order window, webview, app, path.
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_path_plugin();

// Sends an application event to every channel a page registered for it with "plugin:app|register_listener".
// A channel of a window that has closed is dropped.
void emit_app_event(const AppHandle& app, std::string_view event, const std::string& payload_json);

namespace commands {

// The groups' building block: a command answers JSON text or an error text, and an argument that cannot be
// decoded answers with its ArgError text; the command does not run on.
using Command = Result<std::string> (*)(Invocation& inv, std::string_view name);

struct Entry {
    std::string_view name;
    Command run;
};

class TablePlugin : public Plugin {
public:
    TablePlugin(std::string name, std::span<const Entry> table) : name_(std::move(name)), table_(table) {}
    std::string name() const override { return name_; }

    bool invoke(std::string_view command, Invocation& inv) override {
        for (const Entry& e : table_) {
            if (e.name != command) continue;
            try {
                auto answer = e.run(inv, e.name);
                if (answer)
                    inv.responder.resolve(std::move(*answer));
                else
                    inv.responder.reject_text(answer.error());
            } catch (const ArgError& a) {
                inv.responder.reject_text(a.text);
            }
            return true;
        }
        return false;
    }

private:
    std::string name_;
    std::span<const Entry> table_;
};

inline Result<std::string> ok_null() { return std::string("null"); }

}  // namespace commands

}  // namespace tw::host
