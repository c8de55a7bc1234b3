// The headless web-view backend: windows exist as records, no page runs, and every event delivered to a window
// goes to a sink.
#pragma once

#include <functional>
#include <string>

#include "host/app.hpp"

namespace tw::host {

class HeadlessWebview : public WebviewBackend {
public:
    using EventSink = std::function<void(const std::string& label, std::string_view event, const std::string& payload)>;
    using CallbackSink = std::function<void(const std::string& label, uint32_t callback, const std::string& payload)>;
    explicit HeadlessWebview(EventSink sink = {}, CallbackSink callbacks = {})
        : sink_(std::move(sink)), callbacks_(std::move(callbacks)) {}
    void deliver_event(const Window& window, std::string_view event, const std::string& payload_json) override {
        if (sink_) sink_(window.label(), event, payload_json);
    }
    void deliver_callback(const Window& window, uint32_t callback, const std::string& payload_json) override {
        if (callbacks_) callbacks_(window.label(), callback, payload_json);
    }

private:
    EventSink sink_;
    CallbackSink callbacks_;
};

}  // namespace tw::host
