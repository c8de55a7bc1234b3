// A page's call of a command: its name, its payload, the calling window and the one answer it gets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/window.hpp"

namespace tw::host {

using Json = nlohmann::json;

// Delivers one answer to the page: a JSON result (ok) or a JSON error value. Accepts exactly one answer;
// later ones are refused (false).
class Responder {
public:
    using Sink = std::function<void(bool ok, std::string json)>;
    explicit Responder(Sink sink);

    bool resolve(std::string json);
    bool reject(std::string json);
    // Rejects with a text, encoded as a JSON string.
    bool reject_text(std::string_view text);
    bool answered() const;

private:
    struct State {
        std::atomic<bool> answered{false};
        Sink sink;
    };
    bool answer(bool ok, std::string json);
    std::shared_ptr<State> state_;
};

class AppHandle;

using Body = std::variant<Json, std::vector<uint8_t>>;

struct Invocation {
    std::string cmd;
    Body body;
    Window window;
    std::shared_ptr<AppCore> app;
    Responder responder;
    // The page came from the application's own origin.
    bool local_origin = true;

    AppHandle handle() const;
    // The payload object, or nullptr for a raw byte body.
    const Json* payload() const { return std::get_if<Json>(&body); }
};

}  // namespace tw::host
