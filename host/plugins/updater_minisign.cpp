#include "updater_minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace tw::host::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Result<void> ensure_sodium() {
    static const int status = sodium_init();
    if (status < 0) return err("the signature library could not be initialised");
    return {};
}

// Strict standard base64 (padding required, no white space).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines of a text file; a final line break ends the last line, a CR before a line break is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

template <size_t N>
void copy_into(std::array<uint8_t, N>& out, const uint8_t* from) {
    std::memcpy(out.data(), from, N);
}

Result<void> verify_global(const PublicKey& key, const Signature& sig) {
    std::vector<uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
    signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                    key.key.data()) != 0)
        return err("the signature's trusted comment is not signed by the update key");
    return {};
}

Result<void> verify_detached(const PublicKey& key, const Signature& sig, const uint8_t* message, size_t len) {
    if (crypto_sign_verify_detached(sig.signature.data(), message, len, key.key.data()) != 0)
        return err("the installer does not match its signature");
    return {};
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    std::string out;
    char buf[3];
    for (size_t i = id.size(); i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%02X", id[i]);
        out += buf;
    }
    return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
    auto bad = [](std::string_view why) {
        return err("the update public key is not a minisign public key: " + std::string(why));
    };
    if (auto s = ensure_sodium(); !s) return std::move(s).take_error();
    auto file = base64_decode(base64_file);
    if (!file) return bad("not base64");
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 2) return bad("expected a comment line and a key line");
    if (!starts_with(lines[0], kUntrustedPrefix)) return bad("the first line is not an untrusted comment");
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 2 + 8 + 32) return bad("the key line is not a base64 key of 42 bytes");
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return bad("the key is not an Ed25519 key");
    PublicKey key;
    copy_into(key.key_id, raw->data() + 2);
    copy_into(key.key, raw->data() + 10);
    return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
    auto bad = [](std::string_view why) {
        return err("the update signature is not a minisign signature: " + std::string(why));
    };
    if (auto s = ensure_sodium(); !s) return std::move(s).take_error();
    auto file = base64_decode(base64_file);
    if (!file) return bad("not base64");
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 4) return bad("expected four lines");
    if (!starts_with(lines[0], kUntrustedPrefix)) return bad("the first line is not an untrusted comment");
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 2 + 8 + 64)
        return bad("the signature line is not a base64 signature of 74 bytes");
    Signature sig;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        sig.mode = SignatureMode::Pure;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        sig.mode = SignatureMode::Prehashed;
    else
        return bad("unknown signature algorithm");
    copy_into(sig.key_id, raw->data() + 2);
    copy_into(sig.signature, raw->data() + 10);
    if (!starts_with(lines[2], kTrustedPrefix)) return bad("the third line is not a trusted comment");
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return bad("the global signature is not a base64 signature of 64 bytes");
    copy_into(sig.global_signature, global->data());
    return sig;
}

Result<void> check_envelope(const PublicKey& key, const Signature& sig) {
    if (auto s = ensure_sodium(); !s) return s;
    if (sig.key_id != key.key_id)
        return err("the update is signed with another key (key id " + key_id_text(sig.key_id) +
                   ", expected " + key_id_text(key.key_id) + ")");
    return verify_global(key, sig);
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
    if (auto r = check_envelope(key, sig); !r) return r;
    if (sig.mode == SignatureMode::Pure) return verify_detached(key, sig, data.data(), data.size());
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    return verify_detached(key, sig, hash.data(), hash.size());
}

Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    if (auto r = check_envelope(key, sig); !r) return r;
    std::ifstream in(file, std::ios::binary);
    if (!in) return err("failed to open the downloaded installer");
    std::vector<uint8_t> whole;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        auto n = static_cast<size_t>(in.gcount());
        const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
        if (sig.mode == SignatureMode::Pure)
            whole.insert(whole.end(), p, p + n);
        else
            crypto_generichash_update(&state, p, n);
    }
    if (in.bad()) return err("failed to read the downloaded installer");
    if (sig.mode == SignatureMode::Pure) return verify_detached(key, sig, whole.data(), whole.size());
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return verify_detached(key, sig, hash.data(), hash.size());
}

}  // namespace tw::host::updater
