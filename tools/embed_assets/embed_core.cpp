#include "embed_core.hpp"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tw::embed_assets {
namespace {

// ---- text helpers

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - std::min(at, s.size()) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(s[at + i]) != word[i]) return false;
    }
    return true;
}

// Whether the tag name that starts at `at` is `name` and ends right after it.
bool tag_name_is(std::string_view s, std::size_t at, std::string_view name) {
    if (!starts_with_ci(s, at, name)) return false;
    const std::size_t end = at + name.size();
    return end == s.size() || is_space(s[end]) || s[end] == '/' || s[end] == '>';
}

std::string normalise_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            out += s[i];
        } else {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        }
    }
    return out;
}

// Appends `bytes` as a C++ string literal; octal escapes are always three digits, so no digit that follows
// can join them, and '?' is escaped so that no trigraph can form.
void append_literal(std::string& out, std::string_view bytes) {
    out += '"';
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && ch != '\\' && ch != '"' && ch != '?') {
            out += ch;
        } else {
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    out += '"';
}

std::string literal(std::string_view bytes) {
    std::string out;
    append_literal(out, bytes);
    return out;
}

// ---- the folder

struct File {
    std::string key;
    std::string content;
    std::string compressed;
};

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return err(fmt::format("cannot read {}", path.string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return err(fmt::format("cannot read {}", path.string()));
    return bytes;
}

Result<std::vector<File>> read_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return err(fmt::format("{} is not a folder", dir.string()));
    std::vector<File> files;
    std::filesystem::recursive_directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto content = read_file(it->path());
        if (!content) return std::move(content).take_error();
        files.push_back(
            File{"/" + it->path().lexically_relative(dir).generic_string(), std::move(*content), {}});
    }
    if (ec) return err(fmt::format("cannot list {}: {}", dir.string(), ec.message()));
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    return files;
}

// Compresses every file, several at once; the result does not depend on the order the work is done in.
Result<void> compress_all(std::vector<File>& files) {
    std::vector<std::optional<std::string>> errors(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            auto c = compress(files[i].content);
            if (c) {
                files[i].compressed = std::move(*c);
            } else {
                errors[i] = fmt::format("{}: {}", files[i].key, c.error());
            }
        }
    };
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < std::min(workers, files.size()); ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    for (const auto& e : errors) {
        if (e) return err(*e);
    }
    return {};
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool valid_identifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::string displacement_list(const std::vector<assets::Displacement>& ds) {
    std::string out;
    for (const auto& d : ds) out += fmt::format("{}{{{}, {}}}", out.empty() ? "" : ", ", d.d1, d.d2);
    return out;
}

std::string hash_entry(std::string_view source) {
    return fmt::format("{{tw::assets::CspHashKind::script, {}}}", literal(source));
}

}  // namespace

Result<std::string> compress(std::string_view bytes, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(16);  // the bound is 0 for empty input on some versions
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return err("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string csp_hash(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_size));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.substr(i, 4) == "<!--") {
            const std::size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        if (!tag_name_is(html, i + 1, "script")) {
            ++i;
            continue;
        }
        // Attributes up to the closing '>' of the start tag.
        std::size_t p = i + 7;
        bool has_src = false;
        bool closed = false;
        while (p < html.size()) {
            if (is_space(html[p]) || html[p] == '/') {
                ++p;
                continue;
            }
            if (html[p] == '>') {
                ++p;
                closed = true;
                break;
            }
            const std::size_t name_start = p;
            ++p;  // a name may start with '='
            while (p < html.size() && !is_space(html[p]) && html[p] != '/' && html[p] != '>' &&
                   html[p] != '=')
                ++p;
            std::string name(html.substr(name_start, p - name_start));
            std::transform(name.begin(), name.end(), name.begin(), lower);
            if (name == "src") has_src = true;
            while (p < html.size() && is_space(html[p])) ++p;
            if (p >= html.size() || html[p] != '=') continue;
            ++p;
            while (p < html.size() && is_space(html[p])) ++p;
            if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
                const std::size_t close = html.find(html[p], p + 1);
                p = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (p < html.size() && !is_space(html[p]) && html[p] != '>') ++p;
            }
        }
        if (!closed) break;
        // The text runs to the first end tag "</script".
        std::size_t end = p;
        while ((end = html.find("</", end)) != std::string_view::npos &&
               !tag_name_is(html, end + 2, "script")) {
            end += 2;
        }
        if (end == std::string_view::npos) end = html.size();
        if (!has_src) scripts.push_back(normalise_newlines(html.substr(p, end - p)));
        i = end;
    }
    return scripts;
}

PerfectHashLayout build_perfect_hash(std::span<const std::string> keys,
                                     std::optional<std::uint64_t> first_hash_key) {
    PerfectHashLayout layout;
    const std::size_t n = keys.size();
    if (n == 0) return layout;
    constexpr std::size_t k_keys_per_bucket = 5;
    const std::size_t buckets = (n + k_keys_per_bucket - 1) / k_keys_per_bucket;

    std::uint64_t seed = 0x7461'6c6c'6f77'6963ULL;  // fixed, so that a file set always gives the same table
    auto next_hash_key = [&seed, &first_hash_key] {
        if (first_hash_key) return *std::exchange(first_hash_key, std::nullopt);
        std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);  // splitmix64
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };

    std::vector<assets::KeyHash> hashes(n);
    std::vector<std::vector<std::size_t>> bucket_keys(buckets);
    std::vector<std::size_t> order(buckets);
    std::vector<std::optional<std::size_t>> slot_key(n);
    std::vector<std::uint64_t> tried(n);  // generation in which a slot was last claimed by a trial
    std::uint64_t generation = 0;
    std::vector<assets::Displacement> displacements(buckets);
    std::vector<std::uint32_t> trial_slots;

    for (;;) {
        const std::uint64_t hash_key = next_hash_key();
        for (auto& b : bucket_keys) b.clear();
        for (std::size_t k = 0; k < n; ++k) {
            hashes[k] = assets::hash_key_bytes(keys[k], hash_key);
            bucket_keys[hashes[k].g % buckets].push_back(k);
        }
        for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return bucket_keys[a].size() > bucket_keys[b].size();
        });
        std::fill(slot_key.begin(), slot_key.end(), std::nullopt);

        bool placed_all = true;
        for (const std::size_t b : order) {
            bool placed = false;
            for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                    ++generation;
                    trial_slots.clear();
                    const assets::Displacement d{d1, d2};
                    bool fits = true;
                    for (const std::size_t k : bucket_keys[b]) {
                        const std::uint32_t s = assets::slot_of(hashes[k], std::span(&d, 1), n);
                        if (slot_key[s] || tried[s] == generation) {
                            fits = false;
                            break;
                        }
                        tried[s] = generation;
                        trial_slots.push_back(s);
                    }
                    if (!fits) continue;
                    for (std::size_t j = 0; j < trial_slots.size(); ++j)
                        slot_key[trial_slots[j]] = bucket_keys[b][j];
                    displacements[b] = d;
                    placed = true;
                }
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (!placed_all) continue;

        layout.hash_key = hash_key;
        layout.displacements = displacements;
        layout.slots.resize(n);
        for (std::size_t s = 0; s < n; ++s) layout.slots[s] = *slot_key[s];
        return layout;
    }
}

Result<std::string> generate_table_source(const std::filesystem::path& dir, std::string_view name) {
    if (!valid_identifier(name)) return err(fmt::format("table name \"{}\" is not a C++ identifier", name));
    auto read = read_folder(dir);
    if (!read) return std::move(read).take_error();
    std::vector<File>& files = *read;
    if (auto done = compress_all(files); !done) return std::move(done).take_error();

    std::vector<std::string> keys;
    for (const File& f : files) keys.push_back(f.key);
    const PerfectHashLayout file_layout = build_perfect_hash(keys);

    std::string out;
    std::size_t total = 0;
    for (const File& f : files) total += f.compressed.size();
    out.reserve(4 * total + 4096);
    out += fmt::format(
        "// Generated by tw_embed_assets: the embedded table \"{0}\". Do not edit.\n"
        "#include \"assets/{0}_table.hpp\"\n\n"
        "namespace {{\n\n",
        name);

    // Stored bytes, in slot order.
    constexpr std::size_t k_line = 256;
    for (std::size_t s = 0; s < files.size(); ++s) {
        const File& f = files[file_layout.slots[s]];
        out += fmt::format("// {}\nconstexpr char k_data_{}[] =\n", literal(f.key), s);
        for (std::size_t at = 0; at < f.compressed.size(); at += k_line) {
            out += "    ";
            append_literal(out, std::string_view(f.compressed).substr(at, k_line));
            out += '\n';
        }
        out += ";\n\n";
    }

    std::string file_map = "{}";
    if (!files.empty()) {
        out += "constexpr tw::assets::FileEntry k_files[] = {\n";
        for (std::size_t s = 0; s < files.size(); ++s) {
            const File& f = files[file_layout.slots[s]];
            out += fmt::format("    {{{{{}, {}}}, {{k_data_{}, {}}}}},\n", literal(f.key), f.key.size(), s,
                               f.compressed.size());
        }
        out += "};\n";
        out += fmt::format("constexpr tw::assets::Displacement k_file_displacements[] = {{{}}};\n\n",
                           displacement_list(file_layout.displacements));
        file_map = fmt::format("{{{:#x}ULL, k_file_displacements, k_files}}", file_layout.hash_key);
    }

    // Hashes of the script files, in key order.
    std::string script_list = "{}";
    std::string script_entries;
    for (const File& f : files) {
        if (ends_with(f.key, ".js")) script_entries += "    " + hash_entry(csp_hash(f.content)) + ",\n";
    }
    if (!script_entries.empty()) {
        out += "constexpr tw::assets::CspHash k_script_hashes[] = {\n" + script_entries + "};\n\n";
        script_list = "k_script_hashes";
    }

    // Inline-script hashes of each page, in a map of the same form, with the file map's hash key when it
    // fits.
    std::vector<std::string> page_keys;
    std::vector<std::string> page_lists;
    for (const File& f : files) {
        if (!ends_with(f.key, ".html")) continue;
        const std::vector<std::string> scripts = inline_scripts(f.content);
        std::string list = "{}";
        if (!scripts.empty()) {
            list = fmt::format("k_page_hashes_{}", page_keys.size());
            out += fmt::format("constexpr tw::assets::CspHash {}[] = {{\n", list);
            for (const std::string& s : scripts) out += "    " + hash_entry(csp_hash(s)) + ",\n";
            out += "};\n";
        }
        page_keys.push_back(f.key);
        page_lists.push_back(list);
    }
    std::string page_map = "{}";
    if (!page_keys.empty()) {
        const PerfectHashLayout page_layout = build_perfect_hash(page_keys, file_layout.hash_key);
        out += "constexpr tw::assets::PageEntry k_pages[] = {\n";
        for (const std::size_t k : page_layout.slots) {
            out += fmt::format("    {{{{{}, {}}}, {}}},\n", literal(page_keys[k]), page_keys[k].size(),
                               page_lists[k]);
        }
        out += "};\n";
        out += fmt::format("constexpr tw::assets::Displacement k_page_displacements[] = {{{}}};\n\n",
                           displacement_list(page_layout.displacements));
        page_map = fmt::format("{{{:#x}ULL, k_page_displacements, k_pages}}", page_layout.hash_key);
    }

    out += fmt::format(
        "constexpr tw::assets::AssetTable k_table{{{}, {}, {}}};\n\n"
        "}}  // namespace\n\n"
        "namespace tw::assets {{\n\n"
        "const AssetTable& {}_table() {{ return k_table; }}\n\n"
        "}}  // namespace tw::assets\n",
        file_map, script_list, page_map, name);
    return out;
}

}  // namespace tw::embed_assets
