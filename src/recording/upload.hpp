// The transfer of finished files: an upload with an HTTP PUT to a presigned URL, done by the curl program,
// and the deletion of a local file. Both act only on regular files inside the application data folder, judged
// after the path is made canonical (every "..", "." and symbolic link resolved), and then use that canonical
// path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace tw::recording {

// True for an absolute URL whose scheme is http or https (any letter case) with a non-empty authority.
bool is_http_url(std::string_view url);

// The arguments curl is started with: no progress meter, errors shown, the server's body on failure, no URL
// globbing, http and https only, a PUT of the file with the Content-Type header, the URL given with --url.
std::vector<std::string> curl_upload_args(const std::string& file, const std::string& url,
                                          const std::string& content_type);

// Sends the file with curl and waits for it; blocks, so it runs on a blocking worker. Errors: "file does not
// exist: {path}", the refusal of a file outside the data folder, of a URL that is not http(s) or of a
// content type with control characters, "failed to spawn curl: {}" ("program not found" when there is no
// curl), "curl upload failed (status Some(N)): {stderr}{stdout}".
Result<void> run_curl_upload(platform::Processes& processes, const std::filesystem::path& data_folder,
                             const std::string& file_path, const std::string& upload_url,
                             const std::string& content_type);

// Deletes the file; "failed to delete {path}: {reason}" when it is missing, not a regular file inside the
// data folder, or cannot be removed.
Result<void> delete_local_file(const std::filesystem::path& data_folder, const std::string& file_path);

}  // namespace tw::recording
