// Live dictation's streaming cost: from a microphone chunk's arrival to its audio frame on the service's
// socket, and the CPU time per second of audio, for the live stream session against a plain TLS WebSocket
// client that sends the same frames to the same server at the same pace, in the same run.
//
// The stand-in service runs in a child process, so that this process's CPU time is the client side alone.
// Both clients stream 20 ms chunks at real-time pace: the session gets 960 samples at 48 kHz from the
// simulated microphone per chunk (one 320-sample frame at 16 kHz after conversion), the plain client writes
// a ready 640-byte frame. Usage: tw_live_stream_bench [SECONDS] (default 60).
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dictate/live_protocol.hpp"
#include "fakes/live_server.hpp"
#include "test_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kChunk = 20ms;
constexpr size_t kChunkFrames48k = 960;

// ---- the stand-in service in a child process, spoken to over two pipes

int64_t ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool write_all(int fd, const void* data, size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, size_t size) {
    auto p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The child: starts the server, sends its port and CA, then answers each request (a connection's index) with
// the arrival times of that connection's binary frames, until the pipe closes.
[[noreturn]] void serve(int in, int out) {
    auto server = tw::fakes::LiveServer::start();
    if (!server) std::_Exit(2);
    uint16_t port = (*server)->port();
    const std::string& ca = (*server)->ca_pem();
    uint32_t ca_size = static_cast<uint32_t>(ca.size());
    write_all(out, &port, sizeof port);
    write_all(out, &ca_size, sizeof ca_size);
    write_all(out, ca.data(), ca.size());
    for (uint32_t index; read_all(in, &index, sizeof index);) {
        std::vector<int64_t> times;
        auto connections = (*server)->connections();
        if (index < connections.size())
            for (const auto& f : connections[index].frames_of(tw::fakes::Opcode::binary))
                times.push_back(ns(f.received_at));
        uint32_t count = static_cast<uint32_t>(times.size());
        write_all(out, &count, sizeof count);
        write_all(out, times.data(), times.size() * sizeof(int64_t));
    }
    std::_Exit(0);
}

struct Service {
    pid_t pid = -1;
    int to = -1, from = -1;
    uint16_t port = 0;
    std::string ca;

    std::vector<int64_t> arrivals(uint32_t connection) {
        std::vector<int64_t> times;
        uint32_t count = 0;
        if (!write_all(to, &connection, sizeof connection) || !read_all(from, &count, sizeof count)) return times;
        times.resize(count);
        read_all(from, times.data(), times.size() * sizeof(int64_t));
        return times;
    }
    ~Service() {
        if (to >= 0) ::close(to);
        if (from >= 0) ::close(from);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

bool start_service(Service& s) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return false;
    s.pid = ::fork();
    if (s.pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        serve(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    s.to = down[1];
    s.from = up[0];
    uint32_t ca_size = 0;
    if (!read_all(s.from, &s.port, sizeof s.port) || !read_all(s.from, &ca_size, sizeof ca_size)) return false;
    s.ca.resize(ca_size);
    return read_all(s.from, s.ca.data(), ca_size);
}

// ---- measurement

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

struct Measured {
    double p50_ms = 0, p99_ms = 0;
    double cpu_ms_per_audio_s = 0;
    size_t frames = 0;
};

Measured summarise(const std::vector<int64_t>& sent, const std::vector<int64_t>& arrived, double cpu, double audio_s) {
    std::vector<double> latency;
    for (size_t i = 0; i < std::min(sent.size(), arrived.size()); ++i)
        latency.push_back(static_cast<double>(arrived[i] - sent[i]) / 1e6);
    std::sort(latency.begin(), latency.end());
    Measured r;
    r.frames = latency.size();
    if (!latency.empty()) {
        r.p50_ms = latency[latency.size() / 2];
        r.p99_ms = latency[std::min(latency.size() - 1, latency.size() * 99 / 100)];
    }
    r.cpu_ms_per_audio_s = cpu * 1000.0 / audio_s;
    return r;
}

// The live stream session on the simulated microphone; one chunk fed every 20 ms.
Measured run_session(Service& service, size_t chunks, const fs::path& ca_file) {
    tw::platform::sim::World world = tw::platform::sim::default_world();
    tw::platform::sim::MicrophoneSettings settings;
    settings.config = {1, 48000, tw::platform::SampleFormat::F32};
    // A ready clip, so that the simulated device costs little more than a copy per chunk.
    auto clip = std::make_shared<tw::platform::sim::AudioClip>();
    clip->sample_rate = 48000;
    clip->channels = 1;
    for (size_t n = 0; n < 48000; ++n)
        clip->samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * static_cast<double>(n) / 48000)));
    settings.source = tw::platform::sim::MicSource::of_clip(std::move(clip), true);
    settings.pacing = tw::platform::sim::Pacing::Manual;
    (void)world.audio->microphone()->configure(settings);
    setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    setenv("TALLOWICK_API_WS", ("wss://127.0.0.1:" + std::to_string(service.port) + "/ws/dictate").c_str(), 1);

    tw::testing::TestApp app{world};
    auto mic = app.world().audio->microphone();
    app.call("dictate_stream_start", R"({"token":"bench"})");
    for (auto until = Clock::now() + 5s; mic->playing_streams() == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);

    std::vector<int64_t> sent;
    sent.reserve(chunks);
    const double cpu_before = cpu_seconds(), feeder_before = thread_cpu_seconds();
    auto next = Clock::now();
    for (size_t i = 0; i < chunks; ++i) {
        std::this_thread::sleep_until(next);
        next += kChunk;
        sent.push_back(ns(Clock::now()));
        mic->feed(kChunkFrames48k);
    }
    std::this_thread::sleep_for(200ms);  // the last frames reach the server
    // This thread only paces the simulated device (a real one has its own clock): its time is not the
    // session's. The device's capture thread, which runs the capture's callback, is counted.
    const double cpu = cpu_seconds() - cpu_before - (thread_cpu_seconds() - feeder_before);
    app.call("dictate_stream_stop");
    auto arrived = service.arrivals(0);
    return summarise(sent, arrived, cpu, static_cast<double>(chunks) * 0.02);
}

// A plain TLS WebSocket client: verified TLS, the auth frame, then ready frames written at the same pace.
Measured run_plain(Service& service, size_t chunks) {
    net::io_context ioc;
    ssl::context tls(ssl::context::tlsv12_client);
    tls.add_certificate_authority(net::buffer(service.ca));
    tls.set_verify_mode(ssl::verify_peer);
    websocket::stream<boost::beast::ssl_stream<net::ip::tcp::socket>> ws(ioc, tls);
    ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), service.port);
    boost::beast::get_lowest_layer(ws).connect(endpoint);
    ws.next_layer().handshake(ssl::stream_base::client);
    ws.handshake("127.0.0.1:" + std::to_string(service.port), "/ws/dictate");
    ws.text(true);
    ws.write(net::buffer(tw::dictate::live_auth_frame("bench")));
    ws.binary(true);

    std::string frame(640, '\0');
    for (size_t k = 0; k < 320; ++k) {
        auto v = static_cast<int16_t>(0.5 * std::sin(2 * M_PI * 440 * static_cast<double>(3 * k) / 48000) * 32767);
        std::memcpy(frame.data() + 2 * k, &v, 2);
    }
    std::vector<int64_t> sent;
    sent.reserve(chunks);
    const double cpu_before = cpu_seconds();
    auto next = Clock::now();
    for (size_t i = 0; i < chunks; ++i) {
        std::this_thread::sleep_until(next);
        next += kChunk;
        sent.push_back(ns(Clock::now()));
        ws.write(net::buffer(frame));
    }
    std::this_thread::sleep_for(200ms);
    const double cpu = cpu_seconds() - cpu_before;
    boost::system::error_code ignored;
    ws.close(websocket::close_code::normal, ignored);
    auto arrived = service.arrivals(1);
    return summarise(sent, arrived, cpu, static_cast<double>(chunks) * 0.02);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const auto chunks = static_cast<size_t>(seconds * 50);
    Service service;
    if (!start_service(service)) {
        std::fprintf(stderr, "could not start the stand-in service\n");
        return 1;
    }
    const fs::path ca_file = fs::temp_directory_path() / ("tw-live-bench-ca-" + std::to_string(getpid()) + ".pem");
    {
        FILE* f = std::fopen(ca_file.c_str(), "w");
        if (!f) return 1;
        std::fwrite(service.ca.data(), 1, service.ca.size(), f);
        std::fclose(f);
    }
    Measured ours = run_session(service, chunks, ca_file);
    Measured plain = run_plain(service, chunks);
    fs::remove(ca_file);

    std::printf("%.0f s of audio in 20 ms chunks\n", seconds);
    std::printf("%-8s %8s %10s %10s %18s\n", "client", "frames", "p50 ms", "p99 ms", "CPU ms / audio s");
    for (auto [name, r] : {std::pair{"session", ours}, std::pair{"plain", plain}})
        std::printf("%-8s %8zu %10.3f %10.3f %18.3f\n", name, r.frames, r.p50_ms, r.p99_ms, r.cpu_ms_per_audio_s);
    std::printf("latency over the plain client: p50 %+.3f ms, p99 %+.3f ms (goal: within 1 ms)\n",
                ours.p50_ms - plain.p50_ms, ours.p99_ms - plain.p99_ms);
    std::printf("CPU ratio session / plain: %.2f (goal: at most 1.5)\n",
                plain.cpu_ms_per_audio_s > 0 ? ours.cpu_ms_per_audio_s / plain.cpu_ms_per_audio_s : 0.0);
    return ours.frames == chunks && plain.frames == chunks ? 0 : 1;
}
