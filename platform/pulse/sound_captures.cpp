#include "pulse/sound_captures.hpp"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "pulse/connection.hpp"

namespace tw::platform::pulse {

namespace {

// Parent links followed at most from a stream's process up to the one asked about.
constexpr int kMaxDepth = 64;

// A process id that a property holds in decimal; 0 for none.
uint32_t pid_property(const pa_proplist* properties, const char* key) {
    const char* text = properties ? pa_proplist_gets(properties, key) : nullptr;
    if (!text) return 0;
    uint32_t pid = 0;
    const char* end = text + std::char_traits<char>::length(text);
    auto [at, ec] = std::from_chars(text, end, pid);
    return ec == std::errc() && at == end ? pid : 0;
}

std::vector<uint32_t> pids_of(const pa_proplist* properties) {
    std::vector<uint32_t> pids;
    for (const char* key : {"pipewire.sec.pid", PA_PROP_APPLICATION_PROCESS_ID})
        if (uint32_t pid = pid_property(properties, key)) pids.push_back(pid);
    return pids;
}

// The parent of a process; 0 when it has none or cannot be read. The command name in /proc/PID/stat is in
// parentheses and may hold any character, so the fields are read after its last ')'.
uint32_t parent_of(uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    uint32_t parent = 0;
    fields >> state >> parent;
    return fields ? parent : 0;
}

bool descends_from(uint32_t pid, uint32_t ancestor) {
    for (int depth = 0; pid > 1 && depth < kMaxDepth; ++depth, pid = parent_of(pid))
        if (pid == ancestor) return true;
    return false;
}

struct Listing {
    struct Stream {
        uint32_t client = PA_INVALID_INDEX;
        std::vector<uint32_t> pids;
    };
    std::vector<Stream> streams;  // the live (uncorked) ones
    std::map<uint32_t, std::vector<uint32_t>> clients;
};

class PulseSoundCaptures final : public SoundCaptures {
  public:
    explicit PulseSoundCaptures(std::string server) : connection_(std::move(server)) {}

    bool recording(uint32_t pid) override {
        if (pid <= 1) return false;
        auto opened = connection_.get();
        if (std::holds_alternative<Failure>(opened)) return false;
        Connection& c = *std::get<0>(opened);
        Listing listing;
        {
            Connection::Lock lock(c);
            pa_operation* streams = pa_context_get_source_output_info_list(
                c.context(),
                [](pa_context*, const pa_source_output_info* i, int, void* l) {
                    if (!i || i->corked) return;
                    static_cast<Listing*>(l)->streams.push_back({i->client, pids_of(i->proplist)});
                },
                &listing);
            pa_operation* clients = pa_context_get_client_info_list(
                c.context(),
                [](pa_context*, const pa_client_info* i, int, void* l) {
                    if (i) static_cast<Listing*>(l)->clients[i->index] = pids_of(i->proplist);
                },
                &listing);
            // Both requests are answered in order; the streams alone decide, the clients add ids.
            const bool listed = c.finish(streams);
            (void)c.finish(clients);
            if (!listed) return false;
        }
        for (const auto& stream : listing.streams) {
            std::vector<uint32_t> pids = stream.pids;
            if (auto client = listing.clients.find(stream.client); client != listing.clients.end())
                pids.insert(pids.end(), client->second.begin(), client->second.end());
            for (uint32_t p : pids)
                if (descends_from(p, pid)) return true;
        }
        return false;
    }

  private:
    KeptConnection connection_;
};

}  // namespace

std::shared_ptr<SoundCaptures> make_sound_captures(std::string server) {
    return std::make_shared<PulseSoundCaptures>(std::move(server));
}

}  // namespace tw::platform::pulse
