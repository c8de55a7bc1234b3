#include "test_pki.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <vector>

namespace tw::fakes {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string openssl_error(std::string_view what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

Result<KeyPtr> new_key() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return err(openssl_error("failed to make a P-256 key"));
    return key;
}

Result<std::string> bio_text(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    if (n <= 0) return err("failed to write PEM");
    return std::string(data, static_cast<size_t>(n));
}

Result<std::string> pem_of_cert(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return err(openssl_error("failed to write a certificate"));
    return bio_text(bio.get());
}

Result<std::string> pem_of_key(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return err(openssl_error("failed to write a private key"));
    return bio_text(bio.get());
}

Result<void> add_ext(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (ext == nullptr) return err(openssl_error("invalid certificate extension \"" + value + "\""));
    int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (added != 1) return err(openssl_error("failed to add a certificate extension"));
    return {};
}

struct Issuer {
    X509* cert;
    EVP_PKEY* key;
};

// A certificate for the key: a CA when no issuer is given (self-signed), else a server certificate for
// the subject alternative names.
Result<CertPtr> make_cert(EVP_PKEY* key, std::string_view common_name, const Issuer* issuer,
                          std::string_view san) {
    static std::atomic<long> serial{1};
    CertPtr x(X509_new());
    if (!x) return err(openssl_error("failed to make a certificate"));
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    std::string cn(common_name);
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) != 1)
        return err(openssl_error("invalid common name \"" + cn + "\""));
    X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer->cert) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer->cert : x.get(), x.get(), nullptr, nullptr, 0);
    bool ca = issuer == nullptr;
    struct Ext {
        int nid;
        std::string value;
    };
    std::vector<Ext> exts = {
        {NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE"},
        {NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature"},
        {NID_subject_key_identifier, "hash"},
    };
    if (!ca) {
        exts.push_back({NID_ext_key_usage, "serverAuth"});
        exts.push_back({NID_subject_alt_name, std::string(san)});
        exts.push_back({NID_authority_key_identifier, "keyid:always"});
    }
    for (const auto& e : exts)
        if (auto r = add_ext(x.get(), &ctx, e.nid, e.value); !r) return std::move(r).take_error();
    if (X509_sign(x.get(), issuer ? issuer->key : key, EVP_sha256()) <= 0)
        return err(openssl_error("failed to sign a certificate"));
    return x;
}

}  // namespace

struct TestAuthority::Impl {
    KeyPtr key;
    CertPtr cert;
    std::string pem;
};

TestAuthority::TestAuthority(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestAuthority::TestAuthority(TestAuthority&&) noexcept = default;
TestAuthority& TestAuthority::operator=(TestAuthority&&) noexcept = default;
TestAuthority::~TestAuthority() = default;

Result<TestAuthority> TestAuthority::create(std::string_view common_name) {
    auto impl = std::make_unique<Impl>();
    auto key = new_key();
    if (!key) return std::move(key).take_error();
    impl->key = std::move(*key);
    auto cert = make_cert(impl->key.get(), common_name, nullptr, {});
    if (!cert) return std::move(cert).take_error();
    impl->cert = std::move(*cert);
    auto pem = pem_of_cert(impl->cert.get());
    if (!pem) return std::move(pem).take_error();
    impl->pem = std::move(*pem);
    return TestAuthority(std::move(impl));
}

const std::string& TestAuthority::cert_pem() const {
    return impl_->pem;
}

Result<PemPair> TestAuthority::issue_server(std::string_view common_name,
                                            std::string_view subject_alt_names) const {
    auto key = new_key();
    if (!key) return std::move(key).take_error();
    Issuer issuer{impl_->cert.get(), impl_->key.get()};
    auto cert = make_cert(key->get(), common_name, &issuer, subject_alt_names);
    if (!cert) return std::move(cert).take_error();
    auto cert_text = pem_of_cert(cert->get());
    if (!cert_text) return std::move(cert_text).take_error();
    auto key_text = pem_of_key(key->get());
    if (!key_text) return std::move(key_text).take_error();
    return PemPair{std::move(*cert_text), std::move(*key_text)};
}

Result<void> limit_tls_versions(void* ssl_ctx, std::optional<TlsVersion> min, std::optional<TlsVersion> max) {
    auto version = [](TlsVersion v) {
        switch (v) {
            case TlsVersion::v1_1:
                return TLS1_1_VERSION;
            case TlsVersion::v1_2:
                return TLS1_2_VERSION;
            case TlsVersion::v1_3:
                return TLS1_3_VERSION;
        }
        return 0;
    };
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    if ((min && SSL_CTX_set_min_proto_version(ctx, version(*min)) != 1) ||
        (max && SSL_CTX_set_max_proto_version(ctx, version(*max)) != 1))
        return err("failed to set the TLS versions");
    // Versions below TLS 1.2 need the lowest security level in OpenSSL 3.
    if ((min && *min < TlsVersion::v1_2) || (max && *max < TlsVersion::v1_2))
        SSL_CTX_set_security_level(ctx, 0);
    return {};
}

Result<void> write_text_file(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return err("failed to write " + file.string());
    return {};
}

}  // namespace tw::fakes
