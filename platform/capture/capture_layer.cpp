#include "capture/capture_layer.hpp"

#include <future>

#include "capture/capture_thread.hpp"
#include "platform/loopback.hpp"

namespace tw::platform {

void CaptureThreadState::end_capture() {
    halt->store(true);
    // A thread that has no queue yet looks at the halt flag as it gets one.
    (void)messages->post(thread_id, kWmQuit);
}

Result<void> CaptureThreadState::stop() {
    halt->store(true);
    if (taken) return err("Failed to stop the capture: its thread handle was taken before");
    taken = true;
    // Post the quit message; while the thread has no message queue yet, try again after a short pause, and give
    // up once the wait runs out.
    auto deadline = std::chrono::steady_clock::now() + quit_wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        uint32_t rc = messages->post(thread_id, kWmQuit);
        if (rc == 0 || finished.load()) break;
        if (rc != kHresultInvalidThreadId) {
            thread.detach();
            return err("Failed to post the quit message: " + hresult_text(rc, ""));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            {
                std::lock_guard lk(abandon_mutex);
                abandoned = true;
            }
            abandon_cv.notify_all();
            thread.detach();
            return err("Failed to post the quit message: the capture thread got no message queue within " +
                       std::to_string(quit_wait.count()) + " ms");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    thread.join();
    return result;
}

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

    auto delay = system.message_queue_delay();
    if (!delay) {
        std::unique_lock lk(state->abandon_mutex);
        state->abandon_cv.wait(lk, [&] { return state->abandoned; });
    } else {
        if (delay->count() > 0) std::this_thread::sleep_for(*delay);
        state->messages->create_queue(state->thread_id);
        if (!state->halt->load())
            while (state->messages->get_message(state->thread_id) != kWmQuit) {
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
    state->messages = &thread_messages();
    state->thread_id = state->messages->new_thread_id();
    state->quit_wait = options_.quit_wait;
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
        state->messages->destroy_queue(state->thread_id);
        if (!hand->halt_given) hand->halt_flag.set_value(r);
        if (!hand->handler_given) hand->handler.set_value(r);
        // Drop the handler on this thread, before the thread counts as finished.
        {
            std::lock_guard lk(state->handler_mutex);
            state->handler.reset();
        }
        state->result = std::move(r);
        state->finished.store(true);
    });
    for (auto* f : {&halt_future, &handler_future}) {
        auto r = f->get();
        if (!r) {
            state->taken = true;
            state->thread.join();
            return std::move(r).take_error();
        }
    }
    return CaptureHandle(std::move(state));
}

}  // namespace tw::platform
