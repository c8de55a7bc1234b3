// One connection to the sound server: a threaded main loop (the thread on which every callback of the
// connection runs) and a context on it, the server's defaults and devices looked up on it, and record streams
// from one of its sources. A connection is either opened for one purpose and closed after it, or kept
// (`KeptConnection`) for many and opened again once it broke; either way a server that was restarted, or
// started after the program, is found by the next user.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::platform::pulse {

// Why a step with the server failed, for the callers' own result texts.
enum class FailureKind {
    Unreachable,  // no server answered (none runs, a refused or timed-out connection)
    NoEntity,     // the device named does not exist (any more)
    Unsupported,  // the server refuses the sample specification or the channel map
    Killed,       // the server ended the stream: its device went away
    Lost,         // the connection broke while it was in use
    Other,
};

struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string text;  // the server library's own description, e.g. "Connection refused"
};

template <class T>
using Outcome = std::variant<T, Failure>;

// How long one exchange with the server may take before it counts as unanswered.
inline constexpr std::chrono::seconds kServerTimeout{5};
// How long an uncorked record stream is given for its first fragment.
inline constexpr std::chrono::milliseconds kFirstFragmentWait{3000};

class Connection {
  public:
    // `server`: the server's address, or empty for the usual lookup (PULSE_SERVER, then the user's socket).
    // The library never starts a server of its own for this connection.
    static Outcome<std::unique_ptr<Connection>> open(const std::string& server, const std::string& purpose);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // The main loop's lock; every call on the context or its streams is made with it held (callbacks run with
    // it held on the loop's thread).
    class Lock {
      public:
        explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until `done` holds; false when the server took longer than `limit` or the
    // connection broke. Callbacks that change what `done` reads signal the loop (`signal`).
    bool wait(const std::function<bool()>& done, std::chrono::microseconds limit = kServerTimeout);
    // With the lock held: waits until the operation ran; false on a time-out. Unrefs it either way.
    bool finish(pa_operation* op);
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // With the lock held: the failure the context's last error describes.
    Failure failure(FailureKind when_connected = FailureKind::Other) const;
    bool connected() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

    // With the lock held: from now on counts what may make a description of a source read before stale: the
    // server's news of a source added, changed or removed, and a stream of this connection the server ended
    // (which can come before the news of its source's removal).
    void watch_sources();
    uint64_t source_changes() const {
        Lock lock(*this);
        return source_changes_;
    }
    // With the lock held.
    void count_source_change() { ++source_changes_; }

  private:
    Connection() = default;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    uint64_t source_changes_ = 0;  // with the lock
};

// A connection kept for many look-ups and streams: opened on its first use, and opened again by the use after
// it broke (the server went away) or failed to open (no server yet). Sources are watched on it.
class KeptConnection {
  public:
    explicit KeptConnection(std::string server) : server_(std::move(server)) {}
    // The live connection, opened when there is none; the failure of the opening when it cannot be.
    Outcome<std::shared_ptr<Connection>> get();

  private:
    std::string server_;
    std::mutex mutex_;
    std::shared_ptr<Connection> connection_;
};

// What the server names as its defaults; empty when it has none.
struct ServerDefaults {
    std::string sink;
    std::string source;
};

struct DeviceInfo {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::string monitor_source;  // sinks only: the source that records what the sink plays
    bool monitor = false;        // sources only: it records what a sink plays (no microphone)
    bool unplugged = false;      // its active port says nothing is plugged into it
};

Outcome<ServerDefaults> server_defaults(Connection& c);
// The source or sink of that name; nothing when the server has none of that name.
Outcome<std::optional<DeviceInfo>> find_source(Connection& c, const std::string& name);
Outcome<std::optional<DeviceInfo>> find_sink(Connection& c, const std::string& name);
// Every source, in the server's order.
Outcome<std::vector<DeviceInfo>> list_sources(Connection& c);

// A record stream on one source, on a connection of its own or a shared one. It is connected corked; its data
// reaches `on_data` on the connection's thread: `data` is null for a hole in the stream (so many bytes of
// nothing), and `captured` is when the source took the data's first frame, on the steady clock: now less the
// stream's latency as the server's timing tells it (the time from the source to what this client reads next),
// nothing until the server has told the stream's timing. `on_end` is called once, on the same thread, when the
// server ends the stream or the connection breaks. Neither is called after the destructor began, and the
// destructor returns only once neither runs.
class RecordStream {
  public:
    struct Spec {
        std::string source;
        pa_sample_spec sample{};
        std::optional<pa_channel_map> map;  // nothing: the library's default for the channel count
        std::chrono::milliseconds fragment{10};
        std::string name;  // shown in the server's stream lists
    };
    struct Handlers {
        std::function<void(const void* data, size_t bytes,
                           std::optional<std::chrono::steady_clock::time_point> captured)>
            on_data;
        std::function<void(const Failure&)> on_end;
        // The server's buffer of the stream overran: data was lost before the next `on_data`.
        std::function<void()> on_overflow;
        // The source was suspended (true) or resumed (false): a suspended source delivers nothing.
        std::function<void(bool suspended)> on_suspended;
    };

    static Outcome<std::unique_ptr<RecordStream>> open(const std::string& server, Spec spec,
                                                       Handlers handlers);
    static Outcome<std::unique_ptr<RecordStream>> open(std::shared_ptr<Connection> connection, Spec spec,
                                                       Handlers handlers);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Uncorks (true) or corks the stream and waits until the server did it; uncorked, also until the first
    // fragment has come (at most kFirstFragmentWait; a source that stays silent longer is not an error).
    std::optional<Failure> set_running(bool running);
    // Why the stream ended (the server ended it or the connection broke); nothing while it lives.
    std::optional<Failure> ended();
    // Whether its source is suspended now, as the server last told.
    bool suspended();
    // The fragment size the server settled on, in bytes.
    uint32_t fragment_bytes();

  private:
    RecordStream() = default;
    static void on_state(pa_stream* s, void* self);
    static void on_read(pa_stream* s, size_t bytes, void* self);
    static void on_overflow(pa_stream* s, void* self);
    static void on_suspended(pa_stream* s, void* self);

    std::shared_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    Handlers handlers_;
    // With the loop's lock:
    bool established_ = false;  // the stream was ready once; its end is reported from then on
    bool delivered_ = false;    // a fragment has come
    std::optional<Failure> ended_;
    bool closing_ = false;
};

}  // namespace tw::platform::pulse
