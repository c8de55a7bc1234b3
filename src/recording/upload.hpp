// The transfer of finished files: an upload with an HTTP PUT to a presigned URL, done by the curl program,
// and the deletion of a local file. Both act only inside the application data folder, judged on the folder
// that holds the file with every "..", "." and symbolic link resolved. That folder is then opened by walking
// down from the data folder without following any link, and the file is read or removed through it, so a
// folder on the way that is swapped for a link after the check never leads outside.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace tw::recording {

// True for an absolute URL whose scheme is http or https (any letter case) with a non-empty authority.
bool is_http_url(std::string_view url);

// Told how much of the file curl has read and sent on (`sent` of `total` bytes): 0 as the upload starts,
// then as curl reads on, and `total` once the server has taken the file. Called on the uploading thread.
using UploadProgress = std::function<void(uint64_t sent, uint64_t total)>;

// How long an upload may stand still (no connection made, or less than a byte a second moving) before curl
// gives up on it.
inline constexpr std::chrono::seconds kUploadStallLimit{60};

// The arguments curl is started with: no progress meter, errors shown, the server's body on failure, no URL
// globbing, http and https only, the connection and the transfer given up after `stall_limit` without
// progress, the answer's status written after its body, a PUT of the file with the Content-Type header, the
// URL given with --url. No redirect is followed.
std::vector<std::string> curl_upload_args(const std::string& file, const std::string& url,
                                          const std::string& content_type,
                                          std::chrono::seconds stall_limit = kUploadStallLimit);

// Sends the file with curl and waits for it; blocks, so it runs on a blocking worker. The file is opened
// here (a regular file with no other hard link, not through a link as its last name) and curl reads it
// through that descriptor, as /dev/fd/3. Errors: "forbidden path: {path}" for a path with a NUL byte, "file
// does not exist: {path}", the refusal of a file outside the data folder or with more than one link, of a
// URL that is not http(s) or of a content type with control characters, "failed to spawn curl: {}"
// ("program not found" when there is no curl), "curl upload failed (status Some(N)): {stderr}{stdout}" with
// the last 64 KiB of each stream; an upload that stood still gets "the upload made no progress for {N}
// seconds and was stopped; " before curl's words, and an answer outside 2xx that curl took for a success
// (a redirect) "the requested URL returned error: {status} ...\n".
Result<void> run_curl_upload(platform::Processes& processes, const std::filesystem::path& data_folder,
                             const std::string& file_path, const std::string& upload_url,
                             const std::string& content_type,
                             std::chrono::seconds stall_limit = kUploadStallLimit,
                             const UploadProgress& progress = {});

// Deletes the file, or the symbolic link itself when the last name is one (never what it points to);
// "forbidden path: {path}" for a path with a NUL byte, "failed to delete {path}: {reason}" when it is
// missing, not a regular file or link inside the data folder, or cannot be removed.
Result<void> delete_local_file(const std::filesystem::path& data_folder, const std::string& file_path);

}  // namespace tw::recording
