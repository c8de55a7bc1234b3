#include "pulse/connection.hpp"

#include <pulse/rtclock.h>

#include <type_traits>

namespace tw::platform::pulse {

namespace {

constexpr const char* kApplicationName = "Tallowick";

bool settled(pa_context_state_t s) {
    return s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
}

bool settled(pa_stream_state_t s) {
    return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
}

std::string text_of(int code) {
    const char* t = pa_strerror(code);
    return t ? t : "Unknown error code";
}

void signal_loop(void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// The library's properties of what this program plays or records, shown in the server's lists.
pa_proplist* properties(const std::string& purpose) {
    pa_proplist* p = pa_proplist_new();
    pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, kApplicationName);
    pa_proplist_sets(p, PA_PROP_APPLICATION_ID, "tallowick");
    if (!purpose.empty()) pa_proplist_sets(p, PA_PROP_MEDIA_NAME, purpose.c_str());
    return p;
}

}  // namespace

Outcome<std::unique_ptr<Connection>> Connection::open(const std::string& server, const std::string& purpose) {
    std::unique_ptr<Connection> c(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return Failure{FailureKind::Other, "cannot create the sound server's main loop"};
    pa_proplist* props = properties(purpose);
    c->context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), kApplicationName, props);
    pa_proplist_free(props);
    if (!c->context_) return Failure{FailureKind::Other, "cannot create a sound server context"};
    pa_context_set_state_callback(
        c->context_, [](pa_context*, void* loop) { signal_loop(loop); }, c->loop_);
    // Never start a server: a program without one reports that instead.
    if (pa_context_connect(c->context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
        return Failure{FailureKind::Unreachable, text_of(pa_context_errno(c->context_))};
    if (pa_threaded_mainloop_start(c->loop_) < 0)
        return Failure{FailureKind::Other, "cannot start the sound server's main loop"};

    Lock lock(*c);
    const bool answered = c->wait([&c] { return settled(pa_context_get_state(c->context_)); });
    if (c->connected()) return c;
    if (!answered) return Failure{FailureKind::Unreachable, text_of(PA_ERR_TIMEOUT)};
    return Failure{FailureKind::Unreachable, text_of(pa_context_errno(c->context_))};
}

Connection::~Connection() {
    if (!loop_) return;
    if (context_) {
        {
            Lock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    // Joins the loop's thread (a no-op when it never started).
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool Connection::wait(const std::function<bool()>& done, std::chrono::microseconds limit) {
    struct Timer {
        pa_threaded_mainloop* loop;
        bool fired = false;
    } timer{loop_};
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + limit.count(),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* t) {
            auto* timer = static_cast<Timer*>(t);
            timer->fired = true;
            signal_loop(timer->loop);
        },
        &timer);
    auto broken = [this] {
        auto s = pa_context_get_state(context_);
        return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
    };
    bool ok;
    while (!(ok = done()) && !timer.fired && !broken()) pa_threaded_mainloop_wait(loop_);
    if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return ok;
}

bool Connection::finish(pa_operation* op) {
    if (!op) return false;
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* loop) { signal_loop(loop); }, loop_);
    wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    return done;
}

Failure Connection::failure(FailureKind when_connected) const {
    const int code = pa_context_errno(context_);
    if (!connected()) return Failure{FailureKind::Lost, text_of(code ? code : PA_ERR_CONNECTIONTERMINATED)};
    if (code == PA_ERR_NOENTITY) return Failure{FailureKind::NoEntity, text_of(code)};
    if (code == PA_ERR_NOTSUPPORTED || code == PA_ERR_INVALID)
        return Failure{FailureKind::Unsupported, text_of(code)};
    if (code == PA_ERR_TIMEOUT) return Failure{FailureKind::Unreachable, text_of(code)};
    return Failure{when_connected, text_of(code ? code : PA_ERR_UNKNOWN)};
}

void Connection::watch_sources() {
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
            static_cast<Connection*>(self)->count_source_change();
        },
        this);
    // Not waited for: the server handles it before every later request of the connection.
    if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
        pa_operation_unref(op);
}

Outcome<std::shared_ptr<Connection>> KeptConnection::get() {
    std::lock_guard lk(mutex_);
    if (connection_) {
        Connection::Lock lock(*connection_);
        if (connection_->connected()) return connection_;
    }
    // Streams on a broken connection keep it until they end.
    connection_.reset();
    auto opened = Connection::open(server_, {});
    if (auto* f = std::get_if<Failure>(&opened)) return *f;
    connection_ = std::move(std::get<0>(opened));
    Connection::Lock lock(*connection_);
    connection_->watch_sources();
    return connection_;
}

// ---- looking things up ----

Outcome<ServerDefaults> server_defaults(Connection& c) {
    Connection::Lock lock(c);
    ServerDefaults out;
    pa_operation* op = pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* i, void* o) {
            auto* out = static_cast<ServerDefaults*>(o);
            if (!i) return;
            if (i->default_sink_name) out->sink = i->default_sink_name;
            if (i->default_source_name) out->source = i->default_source_name;
        },
        &out);
    if (!c.finish(op)) return c.failure();
    return out;
}

namespace {

struct Lookup {
    std::optional<DeviceInfo> found;
    bool failed = false;
};

// A source's or sink's description as the server gives it.
template <class Info>
DeviceInfo describe(const Info& i) {
    DeviceInfo d;
    d.name = i.name ? i.name : "";
    d.description = i.description ? i.description : "";
    d.spec = i.sample_spec;
    d.map = i.channel_map;
    if constexpr (std::is_same_v<Info, pa_sink_info>)
        d.monitor_source = i.monitor_source_name ? i.monitor_source_name : "";
    else
        d.monitor = i.monitor_of_sink != PA_INVALID_INDEX;
    d.unplugged = i.active_port && i.active_port->available == PA_PORT_AVAILABLE_NO;
    return d;
}

// One device's description, from the server's answer to a look-up by name (`get`, for sources or sinks).
template <class Info, class Callback>
Outcome<std::optional<DeviceInfo>> look_up(Connection& c, const std::string& name,
                                           pa_operation* (*get)(pa_context*, const char*, Callback, void*)) {
    Connection::Lock lock(c);
    Lookup lookup;
    pa_operation* op = get(
        c.context(), name.c_str(),
        [](pa_context*, const Info* i, int eol, void* l) {
            auto* lookup = static_cast<Lookup*>(l);
            if (eol < 0) lookup->failed = true;
            if (!i) return;
            lookup->found = describe(*i);
        },
        &lookup);
    if (!c.finish(op)) return c.failure();
    if (lookup.failed && !lookup.found) {
        Failure f = c.failure();
        if (f.kind == FailureKind::NoEntity) return std::optional<DeviceInfo>{};
        return f;
    }
    return std::move(lookup.found);
}

}  // namespace

Outcome<std::optional<DeviceInfo>> find_source(Connection& c, const std::string& name) {
    return look_up<pa_source_info>(c, name, &pa_context_get_source_info_by_name);
}

Outcome<std::optional<DeviceInfo>> find_sink(Connection& c, const std::string& name) {
    return look_up<pa_sink_info>(c, name, &pa_context_get_sink_info_by_name);
}

Outcome<std::vector<DeviceInfo>> list_sources(Connection& c) {
    Connection::Lock lock(c);
    struct List {
        std::vector<DeviceInfo> sources;
        bool failed = false;
    } list;
    pa_operation* op = pa_context_get_source_info_list(
        c.context(),
        [](pa_context*, const pa_source_info* i, int eol, void* l) {
            auto* list = static_cast<List*>(l);
            if (eol < 0) list->failed = true;
            if (i) list->sources.push_back(describe(*i));
        },
        &list);
    if (!c.finish(op) || list.failed) return c.failure();
    return std::move(list.sources);
}

// ---- record streams ----

namespace {

// The stream's channel map: its own, or the library's default for its channel count; nothing when the
// specification is not one the library takes.
std::optional<pa_channel_map> channel_map(const RecordStream::Spec& spec) {
    if (!pa_sample_spec_valid(&spec.sample)) return std::nullopt;
    pa_channel_map map;
    if (spec.map) {
        map = *spec.map;
        if (!pa_channel_map_compatible(&map, &spec.sample)) return std::nullopt;
    } else if (!pa_channel_map_init_extend(&map, spec.sample.channels, PA_CHANNEL_MAP_DEFAULT)) {
        return std::nullopt;
    }
    return map;
}

}  // namespace

Outcome<std::unique_ptr<RecordStream>> RecordStream::open(const std::string& server, Spec spec,
                                                          Handlers handlers) {
    if (!channel_map(spec)) return Failure{FailureKind::Unsupported, text_of(PA_ERR_INVALID)};
    auto connection = Connection::open(server, spec.name);
    if (auto* f = std::get_if<Failure>(&connection)) return *f;
    return open(std::shared_ptr<Connection>(std::move(std::get<0>(connection))), std::move(spec),
                std::move(handlers));
}

Outcome<std::unique_ptr<RecordStream>> RecordStream::open(std::shared_ptr<Connection> connection, Spec spec,
                                                          Handlers handlers) {
    const auto map = channel_map(spec);
    if (!map) return Failure{FailureKind::Unsupported, text_of(PA_ERR_INVALID)};
    std::unique_ptr<RecordStream> r(new RecordStream());
    r->connection_ = std::move(connection);
    r->handlers_ = std::move(handlers);

    Connection& c = *r->connection_;
    Connection::Lock lock(c);
    pa_proplist* props = properties(spec.name);
    r->stream_ = pa_stream_new_with_proplist(c.context(), spec.name.c_str(), &spec.sample, &*map, props);
    pa_proplist_free(props);
    if (!r->stream_) return c.failure(FailureKind::Unsupported);
    pa_stream_set_state_callback(r->stream_, &RecordStream::on_state, r.get());
    pa_stream_set_read_callback(r->stream_, &RecordStream::on_read, r.get());
    pa_stream_set_overflow_callback(r->stream_, &RecordStream::on_overflow, r.get());
    pa_stream_set_suspended_callback(r->stream_, &RecordStream::on_suspended, r.get());

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(
        pa_usec_to_bytes(std::chrono::microseconds(spec.fragment).count(), &spec.sample));
    // The stream stays on this source (when it goes away, so does the stream), starts corked, asks the source
    // for a latency of about one fragment, and keeps the server's timing of it current (read with each
    // fragment: when its first frame was taken).
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(r->stream_, spec.source.c_str(), &attr, flags) < 0)
        return c.failure(FailureKind::Other);
    c.wait([s = r->stream_] { return settled(pa_stream_get_state(s)); });
    if (pa_stream_get_state(r->stream_) != PA_STREAM_READY) {
        Failure f = c.failure(FailureKind::Other);
        if (f.kind == FailureKind::Other && pa_context_errno(c.context()) == 0)
            f = Failure{FailureKind::Unreachable, text_of(PA_ERR_TIMEOUT)};
        return f;
    }
    r->established_ = true;
    return r;
}

RecordStream::~RecordStream() {
    if (!connection_) return;
    {
        // Once the lock is held no callback runs, and with the callbacks cleared none will.
        Connection::Lock lock(*connection_);
        closing_ = true;
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    connection_.reset();
}

void RecordStream::on_state(pa_stream* s, void* self) {
    auto* r = static_cast<RecordStream*>(self);
    r->connection_->signal();
    const auto state = pa_stream_get_state(s);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    if (r->closing_ || r->ended_ || !r->established_) return;
    Failure f = r->connection_->failure(FailureKind::Killed);
    // A stream the server ended on a live connection lost its source.
    if (f.kind != FailureKind::Lost) {
        f.kind = FailureKind::Killed;
        r->connection_->count_source_change();
    }
    r->ended_ = f;
    if (r->handlers_.on_end) r->handlers_.on_end(f);
}

void RecordStream::on_read(pa_stream* s, size_t, void* self) {
    auto* r = static_cast<RecordStream*>(self);
    while (!r->closing_ && pa_stream_readable_size(s) > 0) {
        // The latency is that of the oldest sample not read yet: the first one of what is peeked now.
        std::optional<std::chrono::steady_clock::time_point> captured;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &latency, &negative) == 0) {
            const auto now = std::chrono::steady_clock::now();
            const std::chrono::microseconds by(latency);
            captured = negative ? now + by : now - by;
        }
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        if (r->handlers_.on_data) r->handlers_.on_data(data, bytes, captured);
        pa_stream_drop(s);
        if (!r->delivered_) {
            r->delivered_ = true;
            r->connection_->signal();
        }
    }
}

void RecordStream::on_overflow(pa_stream*, void* self) {
    auto* r = static_cast<RecordStream*>(self);
    if (!r->closing_ && r->handlers_.on_overflow) r->handlers_.on_overflow();
}

void RecordStream::on_suspended(pa_stream* s, void* self) {
    auto* r = static_cast<RecordStream*>(self);
    r->connection_->signal();
    if (!r->closing_ && r->handlers_.on_suspended) r->handlers_.on_suspended(pa_stream_is_suspended(s) == 1);
}

bool RecordStream::suspended() {
    Connection::Lock lock(*connection_);
    return !ended_ && pa_stream_is_suspended(stream_) == 1;
}

std::optional<Failure> RecordStream::set_running(bool running) {
    Connection& c = *connection_;
    Connection::Lock lock(c);
    if (ended_) return ended_;
    struct Answer {
        bool ok = false;
    } answer;
    pa_operation* op = pa_stream_cork(
        stream_, running ? 0 : 1,
        [](pa_stream*, int success, void* a) { static_cast<Answer*>(a)->ok = success; }, &answer);
    if (!c.finish(op) || !answer.ok) {
        if (ended_) return ended_;
        return c.failure(FailureKind::Other);
    }
    if (!running) return std::nullopt;
    // The timing at once, so that the first fragments already tell when they were taken (not waited for).
    if (pa_operation* timing = pa_stream_update_timing_info(stream_, nullptr, nullptr)) pa_operation_unref(timing);
    // Running is delivering: a source that was idle (a sink's monitor renders ahead in blocks of up to two
    // seconds while nothing asks for less) sends its first fragment only once its current block is over, and
    // what it took before then never reaches the stream. The caller goes on once sound flows.
    c.wait([this] { return delivered_ || ended_.has_value(); }, kFirstFragmentWait);
    if (ended_) return ended_;
    return std::nullopt;
}

std::optional<Failure> RecordStream::ended() {
    Connection::Lock lock(*connection_);
    return ended_;
}

uint32_t RecordStream::fragment_bytes() {
    Connection::Lock lock(*connection_);
    const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream_);
    return a ? a->fragsize : 0;
}

}  // namespace tw::platform::pulse
