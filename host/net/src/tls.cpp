#include "net/tls.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>

namespace tw::net {

namespace ssl = boost::asio::ssl;
using boost::system::error_code;

bool is_ip_literal(const std::string& host) {
    error_code ec;
    (void)boost::asio::ip::make_address(host, ec);
    return !ec;
}

namespace {

// What X509_STORE_set_default_paths does, without its reading of SSL_CERT_FILE and SSL_CERT_DIR: the bundle
// and the hashed folder OpenSSL was built with. A missing bundle or folder is no error, as there.
Result<void> load_built_in_trust(SSL_CTX* ctx) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (file == nullptr || dir == nullptr) return err("failed to load the system's trusted certificates");
    (void)X509_LOOKUP_load_file(file, X509_get_default_cert_file(), X509_FILETYPE_PEM);
    (void)X509_LOOKUP_add_dir(dir, X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    ERR_clear_error();
    return {};
}

}  // namespace

Result<std::shared_ptr<ssl::context>> make_tls_client_context(
    std::span<const std::string> extra_trust_anchors_pem, bool environment_trust) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx->native_handle(), 0) != 1)
        return err("failed to set up TLS");
    error_code ec;
    if (environment_trust) {
        ctx->set_default_verify_paths(ec);
        if (ec) return err("failed to load the system's trusted certificates: " + ec.message());
    } else if (auto loaded = load_built_in_trust(ctx->native_handle()); !loaded) {
        return std::move(loaded).take_error();
    }
    for (const auto& pem : extra_trust_anchors_pem) {
        ctx->add_certificate_authority(boost::asio::buffer(pem), ec);
        if (ec) return err("failed to add a trusted certificate: " + ec.message());
    }
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
}

Result<void> expect_peer(SSL* ssl, const std::string& host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_ip_literal(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return err("invalid host " + host);
    } else {
        if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return err("invalid host name " + host);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1) return err("invalid host name " + host);
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    return {};
}

Error handshake_error(SSL* ssl, error_code ec, const std::string& host, const std::string& authority) {
    long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK)
        return err("the certificate of " + host +
                   " could not be verified: " + X509_verify_cert_error_string(verified));
    if (ec == boost::beast::error::timeout) return err("timed out in the TLS handshake with " + authority);
    return err("the TLS handshake with " + authority + " failed: " + ec.message());
}

}  // namespace tw::net
