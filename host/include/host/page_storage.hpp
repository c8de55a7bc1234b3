// The pages' storage that the loopback transport keeps for every window (what a page would keep in its web
// view's local storage): texts by key, kept in one file of the user's data folder, so that what a page stored
// does not depend on the origin it was served on (a browser keeps local storage per origin, and the transport's
// origin names its port) and every window sees the same. The file is {"items": {KEY: VALUE, ...}, "carried":
// BOOL}, written whole (a temporary file renamed over it), mode 0600; "carried" says that the web view's own
// storage of earlier versions was carried over.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/json_read.hpp"
#include "base/result.hpp"

namespace tw::host {

class PageStorage {
  public:
    // As a browser counts a local storage's size: the UTF-16 code units of every key and value.
    static constexpr size_t kLimit = 5 * 1024 * 1024;

    // The storage of the file; none: kept in memory for this run. A file that cannot be read is logged and
    // set aside (renamed to end in ".unreadable"), and the storage starts empty.
    explicit PageStorage(std::optional<std::filesystem::path> file = std::nullopt);

    const std::map<std::string, std::string>& items() const { return items_; }
    // The items as a JSON object.
    std::string items_json() const;
    bool carried() const { return carried_; }
    // Without an earlier version's storage to carry over, nothing ever will be.
    void nothing_to_carry();

    // A page's change: {"set": {KEY: VALUE}}, {"remove": [KEY]}, or {"carry": {KEY: VALUE}} (the keys not
    // held yet are taken, and the carrying over is done). Answers what changed, as a frame for the other
    // windows ({"storage": {"set": ..., "remove": ...}}; empty when nothing did), or why the change is refused
    // (another form, or more than the limit): then nothing changes.
    Result<std::string> apply(const json::Json& change);

  private:
    Result<void> save() const;

    std::optional<std::filesystem::path> file_;
    std::map<std::string, std::string> items_;
    size_t size_ = 0;
    bool carried_ = false;
};

}  // namespace tw::host
