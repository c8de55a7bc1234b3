#include "capture/capture_layer.hpp"

#include <future>

#include "capture/capture_thread.hpp"

namespace tw::platform {

void CaptureThreadState::end_capture() {
    halt->store(true);
    // A thread that does not wait for its stop yet looks at the request when it comes to.
    stop_source.request_stop();
}

Result<void> CaptureThreadState::stop() {
    halt->store(true);
    if (taken) return err("Failed to stop the capture: its thread handle was taken before");
    taken = true;
    stop_source.request_stop();
    // A thread that has not come to wait for its stop yet is given a bounded time to; one that never comes is
    // told that the stop gave up on it, and then joined.
    std::optional<std::string> not_taken;
    {
        std::unique_lock lk(stop_mutex);
        if (!stop_cv.wait_for(lk, stop_wait, [&] { return listening || finished; })) {
            abandoned = true;
            not_taken = system->stop_not_taken(stop_wait);
        }
    }
    stop_cv.notify_all();
    thread.join();
    if (not_taken) return err(std::move(*not_taken));
    return result;
}

namespace {

// The capture's stop, as the handle holds it.
class LayerCapture final : public RunningCapture {
public:
    explicit LayerCapture(std::shared_ptr<CaptureThreadState> state) : state_(std::move(state)) {}
    const std::shared_ptr<std::atomic<bool>>& halt_flag() const override { return state_->halt; }
    Result<void> stop() override { return state_->stop(); }

private:
    std::shared_ptr<CaptureThreadState> state_;
};

}  // namespace

namespace {

struct HandBacks {
    std::promise<Result<void>> halt_flag;
    std::promise<Result<void>> handler;
    bool halt_given = false;
    bool handler_given = false;
};

// The capture thread: set-up, the two hand-backs, the message loop, the shut-down.
Result<void> run_capture_thread(const std::shared_ptr<CaptureThreadState>& state, CaptureSystem& system,
                                const CaptureSettings& settings, const FrameHandlerFactory& make_handler,
                                HandBacks& hand) {
    if (auto r = system.initialize_runtime(); !r) return r;
    struct Uninit {
        CaptureSystem& s;
        ~Uninit() { s.uninitialize_runtime(); }
    } uninit{system};
    if (auto r = system.create_dispatcher_queue(); !r) return r;

    auto handler = make_handler();
    if (!handler) return err(std::string(kNewHandlerErrorPrefix) + handler.error());
    {
        std::lock_guard lk(state->handler_mutex);
        state->handler = std::move(*handler);
    }
    std::weak_ptr<CaptureThreadState> weak = state;
    auto on_frame = [weak](CaptureFrame& frame) {
        auto s = weak.lock();
        if (!s || s->halt->load()) return;
        std::lock_guard lk(s->handler_mutex);
        if (!s->handler || s->handler_error) return;
        auto r = s->handler->on_frame_arrived(frame);
        if (!r) {
            s->handler_error = r.error();
            s->end_capture();
        }
    };
    auto on_closed = [weak] {
        auto s = weak.lock();
        if (!s) return;
        {
            std::lock_guard lk(s->handler_mutex);
            if (s->handler) {
                auto r = s->handler->on_closed();
                if (!r && !s->handler_error) s->handler_error = r.error();
            }
        }
        s->end_capture();
    };
    auto session = system.start_session(settings, on_frame, on_closed);
    if (!session) return std::move(session).take_error();

    hand.halt_given = true;
    hand.halt_flag.set_value({});
    hand.handler_given = true;
    hand.handler.set_value({});

    auto delay = system.stop_listen_delay();
    if (delay && delay->count() > 0) std::this_thread::sleep_for(*delay);
    {
        std::unique_lock lk(state->stop_mutex);
        if (!delay) {
            state->stop_cv.wait(lk, [&] { return state->abandoned; });
        } else {
            state->listening = true;
            state->stop_cv.notify_all();
            state->stop_cv.wait(lk, state->stop_source.get_token(), [] { return false; });
        }
    }
    session->reset();
    if (auto r = system.shut_down_dispatcher_queue(); !r) return r;
    std::lock_guard lk(state->handler_mutex);
    if (state->handler_error) return err(std::string(kFrameHandlerErrorPrefix) + *state->handler_error);
    return {};
}

}  // namespace

CaptureLayer::CaptureLayer(std::shared_ptr<CaptureSystem> system, std::shared_ptr<CaptureSupport> support,
                           CaptureLayerOptions options)
    : system_(std::move(system)), support_(std::move(support)), options_(options) {}

Result<CaptureHandle> CaptureLayer::start(const CaptureSettings& settings, FrameHandlerFactory make_handler) {
    auto state = std::make_shared<CaptureThreadState>();
    state->system = system_;
    state->stop_wait = options_.stop_wait;
    auto hand = std::make_shared<HandBacks>();
    auto halt_future = hand->halt_flag.get_future();
    auto handler_future = hand->handler.get_future();
    auto system = system_;
    state->thread = std::thread([state, system, settings, make_handler = std::move(make_handler), hand] {
        Result<void> r;
        try {
            r = run_capture_thread(state, *system, settings, make_handler, *hand);
        } catch (...) {
            r = err(kFailedToJoinThread);
        }
        if (!hand->halt_given) hand->halt_flag.set_value(r);
        if (!hand->handler_given) hand->handler.set_value(r);
        // Drop the handler on this thread, before the thread counts as finished.
        {
            std::lock_guard lk(state->handler_mutex);
            state->handler.reset();
        }
        {
            std::lock_guard lk(state->stop_mutex);
            state->result = std::move(r);
            state->finished = true;
        }
        state->stop_cv.notify_all();
    });
    for (auto* f : {&halt_future, &handler_future}) {
        auto r = f->get();
        if (!r) {
            state->taken = true;
            state->thread.join();
            return std::move(r).take_error();
        }
    }
    return CaptureHandle(std::make_unique<LayerCapture>(std::move(state)));
}

}  // namespace tw::platform
