// The TLS client set-up that every connection of the program to an outside server uses: TLS 1.2 at least
// (1.3 when the server speaks it), the peer's certificate chain verified against the system's trust store
// plus any PEM anchors given, and the host name (or IP address) checked and sent as SNI.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::net {

// With `environment_trust`, OpenSSL's own variables SSL_CERT_FILE and SSL_CERT_DIR may replace the system's
// store; without, the store is the one OpenSSL was built to find (on Debian /etc/ssl/certs), whatever the
// environment says.
Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_client_context(
    std::span<const std::string> extra_trust_anchors_pem = {}, bool environment_trust = true);

// Before the handshake of one connection: SNI for a host name, and the name or IP address that the
// certificate must show.
Result<void> expect_peer(SSL* ssl, const std::string& host);

// The reason a client handshake failed: the certificate's verification error when there is one, a time-out,
// or the TLS error.
Error handshake_error(SSL* ssl, boost::system::error_code ec, const std::string& host,
                      const std::string& authority);

bool is_ip_literal(const std::string& host);

}  // namespace tw::net
