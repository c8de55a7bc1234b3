// Command arguments taken from an invocation's payload by key, with the texts a page receives when one is
// missing or has the wrong shape.
#pragma once

#include <string>
#include <string_view>

#include "base/json_read.hpp"
#include "host/invoke.hpp"

namespace tw::host {

// Thrown while decoding arguments; the command answers with its text and does not run.
struct ArgError {
    std::string text;
};

template <class T>
T arg(const Invocation& inv, std::string_view command, std::string_view key) {
    auto fail = [&](const std::string& reason) {
        throw ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason};
    };
    const Json* payload = inv.payload();
    if (!payload)
        fail("command " + std::string(command) + " expected a value for key " + std::string(key) +
             " but the IPC call used a bytes payload");
    const Json* member = nullptr;
    if (payload->is_object()) {
        auto it = payload->find(key);
        if (it != payload->end()) member = &*it;
    }
    if (!member) {
        if constexpr (json::is_optional<T>::value) {
            return T{};
        } else {
            fail("command " + std::string(command) + " missing required key " + std::string(key));
        }
    }
    try {
        return json::decode<T>(*member);
    } catch (const json::DecodeError& e) {
        fail(e.reason);
    }
    throw ArgError{};  // not reached
}

}  // namespace tw::host
