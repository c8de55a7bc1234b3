// How a command's function sees its invocation: arguments by key, the supplied values, and the adapters that
// turn its result into the one answer of the call.
#pragma once

#include <string_view>
#include <type_traits>

#include "base/json_write.hpp"
#include "dictate/session.hpp"
#include "host/args.hpp"

namespace tw::app {

class Call {
public:
    explicit Call(host::Invocation& inv) : inv_(inv) {}

    // The payload member `key` as T; on failure the argument error is raised and the command does not run.
    template <class T>
    T arg(std::string_view key) const {
        return host::arg<T>(inv_, inv_.cmd, key);
    }
    host::AppHandle app() const { return inv_.handle(); }
    const host::Window& window() const { return inv_.window; }
    dictate::DictateSession& session() const { return app().state<dictate::DictateSession>(); }

private:
    host::Invocation& inv_;
};

// Answers the call with the encoded value, null for void, or the error text.
template <class T>
void answer(host::Responder& responder, Result<T>&& result) {
    if (!result) {
        responder.reject_text(result.error());
    } else if constexpr (std::is_void_v<T>) {
        responder.resolve("null");
    } else {
        responder.resolve(json::encode(*result));
    }
}

// A direct command: runs inside the router's call on the delivering thread.
template <auto Fn>
void direct(host::Invocation& inv) {
    try {
        answer(inv.responder, Fn(Call(inv)));
    } catch (const host::ArgError& e) {
        inv.responder.reject_text(e.text);
    }
}

// A task command: the invocation moves into a new task on the runtime, which decodes, runs and answers.
template <host::Task (*Fn)(host::Invocation)>
void task(host::Invocation& inv) {
    host::Runtime& runtime = inv.handle().runtime();
    runtime.spawn(Fn(std::move(inv)));
}

}  // namespace tw::app
