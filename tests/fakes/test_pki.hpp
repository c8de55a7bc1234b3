// Certificates made at test time: a certificate authority of the test's own and server certificates that
// it issues, so that TLS servers of the tests can be reached by clients that verify them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::fakes {

// A certificate and its private key, both PEM.
struct PemPair {
    std::string cert;
    std::string key;
};

// A self-signed CA with a fresh P-256 key, valid from an hour ago for a day.
class TestAuthority {
  public:
    static Result<TestAuthority> create(std::string_view common_name);

    TestAuthority(TestAuthority&&) noexcept;
    TestAuthority& operator=(TestAuthority&&) noexcept;
    ~TestAuthority();

    // The CA certificate, the one a client trusts.
    const std::string& cert_pem() const;

    // A server certificate (serverAuth) for a fresh key, issued by this CA. subject_alt_names in the
    // OpenSSL configuration form, for example "IP:127.0.0.1,DNS:localhost".
    Result<PemPair> issue_server(std::string_view common_name, std::string_view subject_alt_names) const;

    struct Impl;

  private:
    explicit TestAuthority(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

enum class TlsVersion { v1_1, v1_2, v1_3 };

// Limits the versions a test server accepts (unset: the library's defaults). A range that reaches below
// TLS 1.2 also lowers the security level so that the old versions really are offered.
Result<void> limit_tls_versions(void* ssl_ctx, std::optional<TlsVersion> min, std::optional<TlsVersion> max);

// Writes text to the file, replacing it.
Result<void> write_text_file(const std::filesystem::path& file, std::string_view text);

}  // namespace tw::fakes
