// The few framework members that the decoders' types name, for the fuzz targets that link the decoders alone
// (the framework library needs the permission tables, which clang 14 cannot evaluate at compile time with
// this standard library). A stand-in that the decoding must never reach traps.
#include "host/app.hpp"
#include "host/invoke.hpp"

namespace tw::host {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Window::Window(std::shared_ptr<WindowRecord> rec, std::weak_ptr<AppCore> app)
    : rec_(std::move(rec)), app_(std::move(app)) {}

Result<void> AppHandle::emit(std::string_view, std::string) const { __builtin_trap(); }

}  // namespace tw::host
