// The pages' calls over their WebSocket connections: a frame of one call or a list of them, each handed to the
// application and answered by its id; the changes of the pages' storage; what is sent to a window's pages.
#include "loopback_ipc.hpp"

#include <malloc.h>

#include <functional>
#include <optional>
#include <vector>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/thread_check.hpp"

namespace tw::host {

namespace {

// The largest frame a page may send.
constexpr size_t kMaxFrameBytes = 16 * 1024 * 1024;
// What may wait to be sent on one connection; a page that lets more pile up is disconnected. One frame of any
// size is queued when nothing else waits.
constexpr size_t kMaxOutboxBytes = 64 * 1024 * 1024;
// A page numbers its calls 1, 2, ... as JavaScript numbers: the ids it can send are the safe integers from 0.
constexpr uint64_t kMaxCallId = (uint64_t{1} << 53) - 1;
// After a frame this large the connection's read buffer is given back, and the freed memory to the system.
// Smaller ones keep their memory for the next frame: giving it back after each of a run of 1 MiB frames costs
// more than reading them (the pages of every buffer are faulted in anew).
constexpr size_t kLargeFrameBytes = 4 * 1024 * 1024;

std::optional<uint64_t> call_id(const Json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= kMaxCallId) return v.get<uint64_t>();
    return std::nullopt;
}

}  // namespace

void WsSession::run(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxFrameBytes);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->read();
    });
}

void WsSession::send(std::string text) {
    net::dispatch(ws_.get_executor(),
                  [self = shared_from_this(), text = std::move(text)]() mutable { self->queue(std::move(text)); });
}

void WsSession::end_batch() {
    batching_ = false;
    if (batch_.empty()) return;
    std::string text;
    if (batch_.size() == 1) {
        text = std::move(batch_.front());
    } else {
        text = "[";
        for (auto& m : batch_) {
            if (text.size() > 1) text += ',';
            text += m;
        }
        text += ']';
    }
    batch_.clear();
    queue(std::move(text));
}

void WsSession::close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        self->closing_ = true;
        if (self->outbox_.empty() && !self->dead_)
            self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {});
    });
}

void WsSession::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->drop();
        auto data = self->buffer_.cdata();
        std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (self->label_.empty())
            self->queue(std::string(text));  // the echo endpoint
        else
            self->impl_->handle_message(self, self->label_, text);
        bool large = text.size() >= kLargeFrameBytes;
        self->buffer_.consume(self->buffer_.size());
        if (large) {
            self->buffer_.shrink_to_fit();
            ::malloc_trim(0);
        }
        if (!self->dead_) self->read();
    });
}

void WsSession::queue(std::string text) {
    if (dead_) return;
    if (batching_) {
        batch_.push_back(std::move(text));
        return;
    }
    if (!outbox_.empty() && queued_bytes_ + text.size() > kMaxOutboxBytes) {
        log_line(kTag, "closed the connection of window " + json::encode(label_) + ": more than " +
                           std::to_string(kMaxOutboxBytes >> 20) +
                           " MiB waited for its page to read them");
        return drop();
    }
    queued_bytes_ += text.size();
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) write_next();
}

void WsSession::drop() {
    if (dead_) return;
    dead_ = true;
    outbox_.clear();
    queued_bytes_ = 0;
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

void WsSession::write_next() {
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (self->dead_) return;
        if (ec) return self->drop();
        self->queued_bytes_ -= self->outbox_.front().size();
        self->outbox_.pop_front();
        if (!self->outbox_.empty()) {
            self->write_next();
        } else if (self->closing_) {
            self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {});
        }
    });
}


void LoopbackBrowser::Impl::send_to(const std::string& label, const std::string& text) {
    std::vector<std::shared_ptr<WsSession>> live;
    {
        std::lock_guard lk(mutex);
        auto it = windows.find(label);
        if (it == windows.end()) return;
        auto& sessions = it->second.sessions;
        std::erase_if(sessions, [](const std::weak_ptr<WsSession>& w) { return w.expired(); });
        for (auto& w : sessions)
            if (auto s = w.lock()) live.push_back(s);
    }
    for (auto& s : live) s->send(text);
}

void LoopbackBrowser::Impl::handle_message(const std::shared_ptr<WsSession>& session, const std::string& label,
                                           std::string_view text) {
    auto core = app.lock();
    if (!core) return;
    // A frame is one call, or a list of calls (a JSON array of them) that the page made together; each call
    // keeps its own answer, and the answers given while the list is carried out go back together in one frame.
    // The calls' ids as they are met (the bridge writes each id first), so that a frame refused later for its
    // depth is still answered.
    std::vector<uint64_t> ids;
    bool list = false;
    bool id_next = false;
    auto observe = [&](int depth, Json::parse_event_t event, Json& v) {
        if (depth == 0 && event == Json::parse_event_t::array_start) list = true;
        if (depth == (list ? 2 : 1)) {
            if (id_next && event == Json::parse_event_t::value)
                if (auto id = call_id(v)) ids.push_back(*id);
            id_next = event == Json::parse_event_t::key && v.get_ref<const std::string&>() == "id";
        }
        return true;
    };
    auto frame = json::parse_capped(text, observe);
    auto answer = [weak = std::weak_ptr<WsSession>(session)](uint64_t call, bool ok, const std::string& body) {
        if (auto s = weak.lock())
            s->send("{\"id\":" + std::to_string(call) + (ok ? ",\"ok\":" : ",\"err\":") + body + "}");
    };
    if (!frame) {
        log_line(kTag, "refused a frame from window " + json::encode(label) + ": " + frame.error);
        // A call's id given twice counts as it was last given.
        if (!list && ids.size() > 1) ids.erase(ids.begin(), ids.end() - 1);
        session->begin_batch();
        if (frame.too_deep)
            for (uint64_t id : ids) answer(id, false, json::encode(frame.error));
        session->end_batch();
        return;
    }
    if (!frame.value.is_array()) return carry_out(core, session, label, frame.value, answer);
    if (frame.value.empty())
        return log_line(kTag, "refused a frame from window " + json::encode(label) + ": an empty list of calls");
    session->begin_batch();
    for (Json& call : frame.value) carry_out(core, session, label, call, answer);
    session->end_batch();
}

void LoopbackBrowser::Impl::carry_out(const std::shared_ptr<AppCore>& core,
                                      const std::shared_ptr<WsSession>& session, const std::string& label, Json& m,
                                      const std::function<void(uint64_t, bool, const std::string&)>& answer) {
    auto refused = [&](const std::string& why) {
        log_line(kTag, "refused a frame from window " + json::encode(label) + ": " + why);
    };
    if (!m.is_object()) return refused("not a JSON object");
    if (auto change = m.find("storage"); change != m.end() && m.size() == 1)
        return handle_storage(session, label, *change);
    auto id_field = m.find("id");
    if (id_field == m.end() || !call_id(*id_field))
        return refused("`id` is not a whole number from 0 to " + std::to_string(kMaxCallId));
    auto cmd = m.find("cmd");
    if (cmd == m.end() || !cmd->is_string()) return refused("`cmd` is not a text");
    uint64_t call = *call_id(*id_field);
    Responder responder([answer, call](bool ok, std::string body) { answer(call, ok, body); });
    AppHandle handle(core);
    auto window = handle.get_window(label);
    if (!window) {
        responder.reject_text("window not found");
        return;
    }
    auto args = m.find("args");
    Body body(args != m.end() ? std::move(*args) : Json::object());
    handle.invoke(*window, std::move(cmd->get_ref<std::string&>()), std::move(body), std::move(responder));
}

void LoopbackBrowser::Impl::handle_storage(const std::shared_ptr<WsSession>& from, const std::string& label,
                                           const Json& change) {
    TW_ASSERT_ON_THREAD(ioc->get_executor().running_in_this_thread(), "the loop thread");
    auto frame = storage.apply(change);
    if (!frame) {
        log_line(kTag, "refused a storage change from window " + json::encode(label) + ": " + frame.error());
        return;
    }
    if (frame->empty()) return;
    // The other pages learn of it; the page that made it holds it already.
    std::vector<std::shared_ptr<WsSession>> others;
    {
        std::lock_guard lk(mutex);
        for (auto& [l, e] : windows)
            for (auto& w : e.sessions)
                if (auto s = w.lock(); s && s != from) others.push_back(s);
    }
    for (auto& s : others) s->send(*frame);
}

}  // namespace tw::host
