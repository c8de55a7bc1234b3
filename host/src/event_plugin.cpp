// The framework's event commands: pages listen to, stop listening to and emit events.
#include <algorithm>

#include "base/json_write.hpp"
#include "core.hpp"
#include "host/args.hpp"

namespace tw::host {

namespace {

struct EventTarget {
    std::string kind;
    std::optional<std::string> label;
    static constexpr const char* json_name = "EventTarget";
    static constexpr auto json_fields() {
        return std::tuple{json::field("kind", &EventTarget::kind), json::field("label", &EventTarget::label)};
    }
};

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

class EventPlugin : public Plugin {
public:
    std::string name() const override { return "event"; }

    bool invoke(std::string_view command, Invocation& inv) override {
        try {
            if (command == "listen") return listen(inv);
            if (command == "unlisten") return unlisten(inv);
            if (command == "emit") return emit(inv, false);
            if (command == "emit_to") return emit(inv, true);
        } catch (const ArgError& e) {
            inv.responder.reject_text(e.text);
            return true;
        }
        return false;
    }

private:
    static std::string event_arg(Invocation& inv, std::string_view command) {
        auto event = arg<std::string>(inv, command, "event");
        if (!valid_event_name(event))
            throw ArgError{"invalid args `event` for command `" + std::string(command) +
                           "`: only alphanumeric, '-', '/', ':', '_' permitted for event names"};
        return event;
    }

    bool listen(Invocation& inv) {
        auto event = event_arg(inv, "listen");
        (void)arg<std::optional<EventTarget>>(inv, "listen", "target");
        auto handler = arg<uint32_t>(inv, "listen", "handler");
        uint32_t id;
        {
            std::lock_guard lk(inv.app->listeners_mutex);
            id = inv.app->next_listener++;
            inv.app->listeners.push_back(Listener{id, inv.window.label(), event, handler});
        }
        inv.responder.resolve(json::encode(id));
        return true;
    }

    bool unlisten(Invocation& inv) {
        auto event = event_arg(inv, "unlisten");
        auto id = arg<uint32_t>(inv, "unlisten", "eventId");
        {
            std::lock_guard lk(inv.app->listeners_mutex);
            std::erase_if(inv.app->listeners, [&](const Listener& l) {
                return l.id == id && l.event == event && l.window == inv.window.label();
            });
        }
        inv.responder.resolve("null");
        return true;
    }

    bool emit(Invocation& inv, bool to_target) {
        std::string_view command = to_target ? "emit_to" : "emit";
        std::optional<EventTarget> target;
        if (to_target) target = arg<EventTarget>(inv, command, "target");
        auto event = event_arg(inv, command);
        auto payload = arg<std::optional<Json>>(inv, command, "payload");
        std::string body = payload ? json::encode(*payload) : "null";
        AppHandle app(inv.app);
        if (target && target->label && target->kind != "Any")
            (void)app.emit_to(*target->label, event, body);
        else
            (void)app.emit(event, body);
        inv.responder.resolve("null");
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace tw::host
