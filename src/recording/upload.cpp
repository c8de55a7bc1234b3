#include "recording/upload.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/os_error.hpp"
#include "base/text.hpp"

namespace tw::recording {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOutsideDataFolder = "not a regular file inside the application data folder";

bool has_control_character(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// The canonical path of `file` when it names a regular file strictly inside the data folder; an error code
// (ENOENT and the like) when it cannot be resolved, or nothing when it lies elsewhere or is not a regular
// file.
struct Confined {
    std::error_code error;
    std::optional<fs::path> path;
};

Confined confine(const fs::path& data_folder, const std::string& file) {
    Confined out;
    const fs::path canonical = fs::canonical(fs::path(file), out.error);
    if (out.error) return out;
    std::error_code ec;
    const fs::path folder = data_folder.empty() ? fs::path() : fs::canonical(data_folder, ec);
    if (ec || folder.empty()) return out;
    const auto [f, c] = std::mismatch(folder.begin(), folder.end(), canonical.begin(), canonical.end());
    if (f != folder.end() || c == canonical.end()) return out;  // not below the folder
    if (!fs::is_regular_file(canonical, ec)) return out;
    out.path = canonical;
    return out;
}

}  // namespace

bool is_http_url(std::string_view url) {
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (scheme != "http" && scheme != "https") return false;
    const std::string_view rest = url.substr(colon + 3);
    return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

std::vector<std::string> curl_upload_args(const std::string& file, const std::string& url,
                                          const std::string& content_type) {
    return {"--silent",
            "--show-error",
            "--fail-with-body",
            "--globoff",
            "--proto",
            "=http,https",
            "-X",
            "PUT",
            "-H",
            "Content-Type: " + content_type,
            "--upload-file",
            file,
            "--url",
            url};
}

Result<void> run_curl_upload(platform::Processes& processes, const fs::path& data_folder,
                             const std::string& file_path, const std::string& upload_url,
                             const std::string& content_type) {
    std::error_code ec;
    (void)fs::status(fs::path(file_path), ec);
    if (ec) return err("file does not exist: " + file_path);
    const Confined file = confine(data_folder, file_path);
    if (!file.path) {
        if (file.error) return err("file does not exist: " + file_path);
        return err("refused to upload " + file_path + ": " + kOutsideDataFolder);
    }
    if (!is_http_url(upload_url))
        return err("refused to upload " + file_path + ": the upload URL is not an http or https URL");
    if (has_control_character(content_type))
        return err("refused to upload " + file_path + ": the content type holds a control character");

    auto ran = processes.run("curl", curl_upload_args(file.path->string(), upload_url, content_type), {});
    if (!ran) {
        const std::string& why = ran.error();
        const std::string not_found = os_error_text(ENOENT);
        return err("failed to spawn curl: " + (why == not_found ? std::string("program not found") : why));
    }
    if (ran->status.success()) return {};
    const std::string code = ran->status.kind == platform::ExitStatus::Kind::exited
                                 ? "Some(" + std::to_string(static_cast<int32_t>(ran->status.value)) + ")"
                                 : std::string("None");
    return err("curl upload failed (status " + code + "): " + utf8_lossy(ran->stderr_bytes) +
               utf8_lossy(ran->stdout_bytes));
}

Result<void> delete_local_file(const fs::path& data_folder, const std::string& file_path) {
    const Confined file = confine(data_folder, file_path);
    if (file.error) return err("failed to delete " + file_path + ": " + os_error_text(file.error));
    if (!file.path) return err("failed to delete " + file_path + ": " + kOutsideDataFolder);
    if (::unlink(file.path->c_str()) != 0) {
        const int code = errno;
        return err("failed to delete " + file_path + ": " + os_error_text(code));
    }
    return {};
}

}  // namespace tw::recording
