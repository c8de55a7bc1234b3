// The answer to one invocation, given once, and the invocation's handle on the application.
#include "host/invoke.hpp"

#include "base/json_write.hpp"
#include "core.hpp"

namespace tw::host {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool Responder::answer(bool ok, std::string json) {
    if (state_->answered.exchange(true)) return false;
    if (state_->sink) state_->sink(ok, std::move(json));
    return true;
}
bool Responder::resolve(std::string json) { return answer(true, std::move(json)); }
bool Responder::reject(std::string json) { return answer(false, std::move(json)); }
bool Responder::reject_text(std::string_view text) { return answer(false, json::encode(text)); }
bool Responder::answered() const { return state_->answered.load(); }

AppHandle Invocation::handle() const { return AppHandle(app); }

}  // namespace tw::host
