#include "dictate/live_stream.hpp"

#include <pthread.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/poisonable.hpp"
#include "base/text.hpp"
#include "config/build_settings.hpp"
#include "dictate/capture.hpp"
#include "dictate/live_protocol.hpp"
#include "dictate/resample.hpp"
#include "net/tls.hpp"
#include "net/url.hpp"

namespace tw::dictate {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// ---- stop signal
// -------------------------------------------------------------------------------------------

struct StopState {
    std::mutex mutex;
    std::optional<Clock::time_point> fired_at;
    net::io_context* wake = nullptr;  // the session's context while it runs

    void fire() {
        std::lock_guard lk(mutex);
        if (!fired_at) fired_at = Clock::now();
        if (wake) net::post(*wake, [] {});
    }
    std::optional<Clock::time_point> fired() {
        std::lock_guard lk(mutex);
        return fired_at;
    }
    void attach(net::io_context* ioc) {
        std::lock_guard lk(mutex);
        wake = ioc;
    }
};

std::shared_ptr<StopState> make_stop_state() {
    return std::make_shared<StopState>();
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        if (state_) state_->fire();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopSender::~StopSender() {
    if (state_) state_->fire();
}

void StopSender::fire() {
    if (state_) state_->fire();
    state_.reset();
}

// ---- URL
// ---------------------------------------------------------------------------------------------------

std::string default_live_url() {
    // The service's WebSocket on the API's host, always over TLS.
    auto api = tw::net::parse_url(config::build::kApiOrigin, {{"http", "https"}});
    std::string authority = api.endpoint ? api.endpoint->authority() : std::string();
    return "wss://" + authority + "/ws/dictate";
}

std::string choose_live_url() {
    // A value that is not UTF-8 is not a URL that was meant: it is not used, and the default serves.
    if (const char* env = std::getenv("TALLOWICK_API_WS")) {
        std::string_view value(env);
        if (utf8_lossy(value) == value) return std::string(value);
    }
    return default_live_url();
}

Result<tw::net::Endpoint> parse_wss_url(std::string_view url) {
    auto parsed = tw::net::parse_url(url, {{"wss"}});
    if (parsed.other_scheme) return err("unsupported URL (expected wss://): " + std::string(url));
    if (!parsed.endpoint) return err("invalid URL: " + parsed.reason);
    return std::move(*parsed.endpoint);
}

namespace {

// ---- audio channel
// -----------------------------------------------------------------------------------------

struct AudioChannel {
    std::mutex mutex;
    std::deque<LiveChunk> queue;
    bool closed = false;   // the capture dropped the sink
    std::optional<std::string> lost;  // the microphone failed: why
    bool receiver = true;  // the session still listens
    net::io_context* wake = nullptr;

    void wake_locked() {
        if (wake) net::post(*wake, [] {});
    }
};

// Marks the channel closed when the capture's last copy of the sink goes.
struct SenderToken {
    std::shared_ptr<AudioChannel> channel;
    SenderToken() = default;
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    ~SenderToken() {
        if (!channel) return;
        std::lock_guard lk(channel->mutex);
        channel->closed = true;
        channel->wake_locked();
    }
};

// The live sink handed to the capture; never blocks beyond the channel's short lock.
struct ChannelSink {
    std::shared_ptr<SenderToken> token;
    bool operator()(LiveChunk chunk) const {
        auto& ch = *token->channel;
        std::lock_guard lk(ch.mutex);
        if (!ch.receiver) return false;
        ch.queue.push_back(std::move(chunk));
        ch.wake_locked();
        return true;
    }
};

bool sink_is(const LiveSink& sink, const AudioChannel* channel) {
    const auto* ours = sink.target<ChannelSink>();
    return ours && ours->token->channel.get() == channel;
}

// Removes the live sink when it is this session's; answers whether it was. A sink that is gone or another's
// means the capture was stopped (and perhaps taken over) from elsewhere, so it is not this session's to stop.
bool remove_own_sink(const AudioChannel* channel) {
    std::optional<LiveSink> removed;  // destroyed after the lock is released
    {
        auto g = capture_state().lock();
        if (!g) return false;
        auto& s = **g;
        if (!s.live_sink || !sink_is(*s.live_sink, channel)) return false;
        removed = std::move(s.live_sink);
        s.live_sink.reset();
    }
    return true;
}

// ---- the session
// -------------------------------------------------------------------------------------------

class Session {
  public:
    Session(const host::AppHandle& app, std::string url, std::string token, std::shared_ptr<StopState> stop,
            LiveFailed failed)
        : app_(app),
          url_(std::move(url)),
          token_(std::move(token)),
          stop_(std::move(stop)),
          failed_(std::move(failed)) {
        stop_->attach(&ioc_);
    }
    ~Session() {
        stop_->attach(nullptr);
        if (channel_) {
            std::lock_guard lk(channel_->mutex);
            channel_->receiver = false;
            channel_->wake = nullptr;
            channel_->queue.clear();
        }
        shutdown_transport();
    }

    void run() {
        auto opened = open();
        if (!opened) {
            fail(LiveErrorPayload::network(opened.error()));
            return;
        }
        ws_->text(true);
        if (auto sent = send(live_auth_frame(token_), true); !sent) {
            fail(LiveErrorPayload::network(sent.error()));
            return;
        }
        channel_ = std::make_shared<AudioChannel>();
        channel_->wake = &ioc_;
        auto token = std::make_shared<SenderToken>();
        token->channel = channel_;
        if (auto set = set_live_sink(LiveSink(ChannelSink{std::move(token)})); !set) {
            fail(LiveErrorPayload::unknown(set.error()));
            return;
        }
        auto* audio = app_.platform().audio.get();
        // A microphone that fails ends the session with the reason, as a failure of the service would.
        auto lost = [channel = channel_](const std::string& description) {
            std::lock_guard lk(channel->mutex);
            channel->lost = kMicrophoneLost + description;
            channel->wake_locked();
        };
        Result<void> started = audio ? start_capture(*audio, &generation_, std::move(lost))
                                     : Result<void>(err("No input device available"));
        if (!started) {
            (void)remove_own_sink(channel_.get());
            fail(LiveErrorPayload::unknown(started.error()));
            return;
        }
        frames_ = LiveFrameBuffer();
        main_loop();
        end_steps();
    }

  private:
    using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    // The earliest of the operation's own limit and the limit that a stop request sets.
    Clock::time_point limit(Clock::time_point own) {
        if (auto fired = stop_->fired()) return std::min(own, *fired + kLiveStopLimit);
        return own;
    }

    // Runs the context until the operation's done flag is set or its limit passes; on the limit the socket
    // is closed so the operation ends. Answers whether it finished in time.
    bool run_until(const bool& done, Clock::time_point own) {
        while (!done) {
            auto deadline = limit(own);
            if (Clock::now() >= deadline) break;
            ioc_.restart();
            ioc_.run_one_until(deadline);
        }
        if (done) return true;
        close_socket();
        ioc_.restart();
        const auto drain_until = Clock::now() + std::chrono::seconds(1);
        while (!done && ioc_.run_one_until(drain_until) > 0) {
        }
        return false;
    }

    void close_socket() {
        if (!ws_) return;
        error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
    }

    Result<void> open() {
        const auto deadline = Clock::now() + kLiveOpeningLimit;
        const std::string timed_out = "connection timed out";
        auto url = parse_wss_url(url_);
        if (!url) return err(url.error());

        auto tls = tw::net::make_tls_client_context();
        if (!tls) return err(tls.error());
        tls_ = std::move(*tls);
        ws_.emplace(ioc_, *tls_);
        ws_->read_message_max(kMaxServerMessageBytes);
        ws_->auto_fragment(false);
        // The service's Close is seen here as soon as it arrives; the read that received it goes on to
        // answer it and to wait for the end of the connection, which the service may never give.
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) peer_closed_ = true;
        });

        SSL* handle = ws_->next_layer().native_handle();
        if (auto r = tw::net::expect_peer(handle, url->host); !r) return r;

        // The resolver's handler may outlive this call when the look-up hangs, so its results live on the
        // heap.
        struct Lookup {
            bool done = false;
            error_code ec;
            tcp::resolver::results_type endpoints;
        };
        auto lookup = std::make_shared<Lookup>();
        tcp::resolver resolver(ioc_);
        resolver.async_resolve(url->host, std::to_string(url->port),
                               [lookup](error_code e, tcp::resolver::results_type r) {
                                   lookup->ec = e;
                                   lookup->endpoints = std::move(r);
                                   lookup->done = true;
                               });
        if (!run_until(lookup->done, deadline)) {
            resolver.cancel();
            return err(timed_out);
        }
        if (lookup->ec) return err("failed to look up " + url->host + ": " + lookup->ec.message());
        tcp::resolver::results_type endpoints = lookup->endpoints;
        error_code ec;
        bool done = false;

        done = false;
        beast::get_lowest_layer(*ws_).async_connect(endpoints, [&](error_code e, const tcp::endpoint&) {
            ec = e;
            done = true;
        });
        if (!run_until(done, deadline)) return err(timed_out);
        if (ec) return err("failed to connect to " + url->authority() + ": " + ec.message());

        done = false;
        ws_->next_layer().async_handshake(ssl::stream_base::client, [&](error_code e) {
            ec = e;
            done = true;
        });
        if (!run_until(done, deadline)) return err(timed_out);
        if (ec) return tw::net::handshake_error(handle, ec, url->host, url->authority());

        done = false;
        ws_->async_handshake(handshake_response_, url->authority(), url->target, [&](error_code e) {
            ec = e;
            done = true;
        });
        if (!run_until(done, deadline)) return err(timed_out);
        if (ec) return err("the WebSocket handshake with " + url->authority() + " failed: " + ec.message());
        // No subprotocol was offered, so an answer that names one is not a valid upgrade.
        if (handshake_response_.find(beast::http::field::sec_websocket_protocol) != handshake_response_.end())
            return err("the WebSocket handshake with " + url->authority() +
                       " failed: the server chose a subprotocol that was not offered");
        return {};
    }

    // One message, written and flushed, within the send limit.
    Result<void> send(const std::string& payload, bool text) {
        ws_->text(text);
        error_code ec;
        bool done = false;
        ws_->async_write(net::buffer(payload), [&](error_code e, size_t) {
            ec = e;
            done = true;
        });
        if (!run_until(done, Clock::now() + kLiveSendLimit)) return err("timed out sending to the service");
        if (ec) return err("failed to send to the service: " + ec.message());
        return {};
    }

    void arm_read() {
        if (reading_ || read_result_) return;
        reading_ = true;
        ws_->async_read(read_buffer_, [this](error_code e, size_t) {
            reading_ = false;
            read_result_ = e;
        });
    }

    enum class Source { Stop, Audio, Message };

    void main_loop() {
        std::minstd_rand rng(std::random_device{}());
        std::uniform_int_distribution<int> first(0, 2);
        arm_read();
        for (;;) {
            bool audio_out = false;
            bool acted = false;
            while (!acted) {
                // The service's Close ends the session before any other source is looked at: a frame sent
                // now would only wait behind the answer to that Close.
                if (peer_closed_) return;
                int start = first(rng);
                for (int i = 0; i < 3 && !acted; ++i) {
                    auto source = static_cast<Source>((start + i) % 3);
                    if (source == Source::Stop) {
                        if (stop_->fired()) {
                            (void)send(std::string(kLiveCloseRequest), true);
                            return;
                        }
                    } else if (source == Source::Audio) {
                        if (audio_out) continue;
                        std::optional<LiveChunk> chunk;
                        std::optional<std::string> lost;
                        {
                            std::lock_guard lk(channel_->mutex);
                            // What was captured before a loss is still sent.
                            if (!channel_->queue.empty()) {
                                chunk = std::move(channel_->queue.front());
                                channel_->queue.pop_front();
                            } else if (channel_->lost) {
                                lost = channel_->lost;
                            } else if (channel_->closed) {
                                audio_out = true;
                            }
                        }
                        if (lost) {
                            fail(LiveErrorPayload::unknown(*lost));
                            return;
                        }
                        if (chunk) {
                            acted = true;
                            if (!on_chunk(std::move(*chunk))) return;
                        }
                    } else if (read_result_) {
                        acted = true;
                        if (!on_message()) return;
                    }
                }
                if (!acted) {
                    ioc_.restart();
                    ioc_.run_one();
                }
            }
        }
    }

    // False when the session ends.
    bool on_chunk(LiveChunk chunk) {
        auto converted = to_16k(std::move(chunk));
        if (!converted) return true;
        for (auto& frame : frames_.push(*converted)) {
            if (peer_closed_) return false;  // the service's Close came in during the last send: no event
            if (auto sent = send(frame, false); !sent) {
                fail(LiveErrorPayload::network(sent.error()));
                return false;
            }
        }
        return true;
    }

    std::optional<std::vector<float>> to_16k(LiveChunk chunk) {
        if (chunk.samples.empty() || chunk.sample_rate == 0) return std::nullopt;
        if (chunk.sample_rate == kLiveSampleRate) return std::move(chunk.samples);
        return resample_linear(chunk.samples, chunk.sample_rate, kLiveSampleRate);
    }

    // False when the session ends.
    bool on_message() {
        error_code ec = *read_result_;
        read_result_.reset();
        if (ec) return false;  // the service's Close, or a failed receive: no event
        std::string text = ws_->got_text() ? beast::buffers_to_string(read_buffer_.data()) : std::string();
        const bool is_text = ws_->got_text();
        read_buffer_.consume(read_buffer_.size());
        if (is_text) {
            if (auto message = decode_server_message(text)) {
                auto reaction = live_reaction(*message);
                if (auto* result = std::get_if<LiveResultPayload>(&reaction)) {
                    emit_live_result(app_, std::move(result->text), result->is_final);
                } else if (auto* error = std::get_if<LiveErrorPayload>(&reaction)) {
                    fail(*error);
                    return false;
                }
            }
        }
        arm_read();
        return true;
    }

    void end_steps() {
        // Only the capture this session started is stopped: after a cancel from elsewhere and a new local
        // dictation, the capture running now is not ours.
        auto stopped = stop_capture_if_current(generation_);
        if (!stopped || !*stopped) (void)remove_own_sink(channel_.get());
        if (peer_closed_) {
            // The read that received the service's Close has answered it with the client's Close and waits
            // for the service to end the connection. That wait gets the close limit; then the socket is
            // closed from this side.
            const auto until = Clock::now() + kLiveCloseLimit;
            while (reading_ && Clock::now() < until) {
                ioc_.restart();
                ioc_.run_one_until(until);
            }
            close_socket();
            return;
        }
        // The client's Close frame. The client library waits for the service's answering Close, so that wait
        // is kept short; the connection is dropped afterwards either way.
        bool done = false;
        ws_->async_close(websocket::close_reason(), [&](error_code) { done = true; });
        (void)run_until(done, Clock::now() + kLiveCloseLimit);
    }

    // Ends every operation still pending on the connection and lets their handlers run.
    void shutdown_transport() {
        if (!ws_) return;
        close_socket();
        ioc_.restart();
        ioc_.run_for(std::chrono::milliseconds(500));
        ws_.reset();
    }

    // The error event, and the same error to `failed_`.
    void fail(const LiveErrorPayload& payload) {
        emit_live_error(app_, payload);
        if (failed_) failed_(live_error_text(payload));
    }

    host::AppHandle app_;
    std::string url_;
    std::string token_;
    std::shared_ptr<StopState> stop_;
    LiveFailed failed_;
    net::io_context ioc_{1};
    std::shared_ptr<ssl::context> tls_;
    std::optional<Stream> ws_;
    websocket::response_type handshake_response_;
    beast::flat_buffer read_buffer_;
    bool reading_ = false;
    std::optional<error_code> read_result_;
    bool peer_closed_ = false;  // the service's Close has arrived
    std::shared_ptr<AudioChannel> channel_;
    LiveFrameBuffer frames_;
    uint64_t generation_ = 0;
};

// ---- the slot
// ----------------------------------------------------------------------------------------------

struct LiveStreamHandle {
    std::optional<StopSender> stop_tx;
    std::optional<std::thread> thread;
};

Poisonable<std::optional<LiveStreamHandle>>& live_stream_slot() {
    static Poisonable<std::optional<LiveStreamHandle>> slot;
    return slot;
}

// Tells the stream's thread to end and waits for it.
void end_stream(LiveStreamHandle& handle) {
    if (handle.stop_tx) {
        handle.stop_tx->fire();
        handle.stop_tx.reset();
    }
    if (handle.thread && handle.thread->joinable()) handle.thread->join();
}

void stream_thread_main(host::AppHandle app, std::string url, std::string token,
                        std::shared_ptr<StopState> stop, LiveFailed failed) {
    try {
        run_stream_session(app, std::move(url), std::move(token), std::move(stop), failed);
    } catch (const std::exception& e) {
        const auto error =
            LiveErrorPayload::unknown(std::string("failed to build asio runtime: ") + e.what());
        emit_live_error(app, error);
        if (failed) failed(live_error_text(error));
    }
}

}  // namespace

void run_stream_session(const host::AppHandle& app, std::string url, std::string token,
                        std::shared_ptr<StopState> stop, LiveFailed failed) {
    Session session(app, std::move(url), std::move(token), std::move(stop), std::move(failed));
    session.run();
}

Result<void> dictate_stream_start(const host::AppHandle& app, std::string token, LiveFailed failed) {
    auto& slot = live_stream_slot();
    {
        auto g = slot.lock();
        if (!g) return std::move(g).take_error();
        if (**g) return err("A dictation session is already running");
    }
    auto stop = make_stop_state();
    std::string url = choose_live_url();
    host::AppHandle handle = app;
    LiveStreamHandle entry;
    try {
        entry.thread.emplace([handle, url = std::move(url), token = std::move(token), stop,
                              failed = std::move(failed)]() mutable {
            pthread_setname_np(pthread_self(), "dictate-stream");
            stream_thread_main(std::move(handle), std::move(url), std::move(token), std::move(stop),
                               std::move(failed));
        });
    } catch (const std::system_error& e) {
        return err(std::string("failed to spawn stream thread: ") + e.what());
    }
    entry.stop_tx.emplace(std::move(stop));
    std::optional<LiveStreamHandle> replaced;
    {
        auto g = slot.lock();
        if (!g) {
            end_stream(entry);
            return std::move(g).take_error();
        }
        if (**g) replaced = std::move(***g);
        **g = std::move(entry);
    }
    if (replaced) end_stream(*replaced);
    return {};
}

Result<void> dictate_stream_stop() {
    std::optional<LiveStreamHandle> taken;
    {
        auto g = live_stream_slot().lock();
        if (!g) return std::move(g).take_error();
        taken = std::move(**g);
        (*g)->reset();
    }
    if (taken) end_stream(*taken);
    return {};
}

}  // namespace tw::dictate
