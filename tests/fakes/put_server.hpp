// A stand-in for a presigned upload URL: a plain HTTP server on 127.0.0.1 that records each request (method,
// target, Content-Type and body) and answers every one with the same status and body, or never answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::fakes {

struct PutRequest {
    std::string method;
    std::string target;
    std::string content_type;  // empty when the request had none
    std::string body;
};

struct PutServerOptions {
    unsigned status = 200;
    std::string body;  // sent as text/plain
    // The body is sent this many times over, one after another, without being held whole in memory.
    uint64_t body_repeat = 1;
    // When false, a request is read and recorded, then its connection is held open with no answer until the
    // server goes.
    bool answer = true;
    // Sent as the answer's Location header when not empty (where a redirect points).
    std::string location{};
    // When set, the server stops reading a request's body once this many bytes of it have come, until
    // `release()`; its connections then take in little beyond what it reads.
    std::optional<uint64_t> hold_after{};
};

class PutServer {
  public:
    // Listens on 127.0.0.1 at a free port and serves on a thread of its own until destroyed.
    static Result<std::unique_ptr<PutServer>> start(PutServerOptions options = {});
    ~PutServer();
    PutServer(const PutServer&) = delete;
    PutServer& operator=(const PutServer&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:" port, then the target.
    std::string url(std::string_view target) const;
    // The requests answered so far, in order. A request is recorded before it is answered.
    std::vector<PutRequest> requests() const;
    // Lets a held request's body be read on.
    void release();

    struct Impl;

  private:
    explicit PutServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::fakes
