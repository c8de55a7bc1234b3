#include "host/page_storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/json_write.hpp"
#include "base/log.hpp"

namespace tw::host {

using json::Json;

namespace {

constexpr std::string_view kTag = "loopback:";

// The UTF-16 code units of a UTF-8 text: one per character, two for one beyond U+FFFF.
size_t utf16_units(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;
    }
    return n;
}

size_t size_of(const std::string& key, const std::string& value) { return utf16_units(key) + utf16_units(value); }

}  // namespace

PageStorage::PageStorage(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
    if (!file_) return;
    std::ifstream in(*file_, std::ios::binary);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = json::parse_capped(text);
    bool good = doc && doc.value.is_object() && doc.value.contains("items") && doc.value["items"].is_object();
    if (good) {
        for (const auto& [k, v] : doc.value["items"].items()) {
            if (!v.is_string()) {
                good = false;
                break;
            }
            items_[k] = v.get<std::string>();
            size_ += size_of(k, items_[k]);
        }
        auto carried = doc.value.find("carried");
        carried_ = carried != doc.value.end() && carried->is_boolean() && carried->get<bool>();
    }
    if (!good) {
        items_.clear();
        size_ = 0;
        carried_ = false;
        std::error_code ec;
        std::filesystem::rename(*file_, file_->string() + ".unreadable", ec);
        log_line(kTag, "the pages' storage " + file_->string() + " could not be read; it was set aside and the " +
                           "pages start with an empty one");
    }
}

std::string PageStorage::items_json() const {
    Json o = Json::object();
    for (const auto& [k, v] : items_) o[k] = v;
    return o.dump();
}

void PageStorage::nothing_to_carry() {
    if (carried_) return;
    carried_ = true;
    if (auto saved = save(); !saved) log_line(kTag, saved.error());
}

Result<std::string> PageStorage::apply(const Json& change) {
    if (!change.is_object()) return err("the storage change is not a JSON object");
    auto items = items_;
    size_t size = size_;
    bool carried = carried_;
    Json set = Json::object(), removed = Json::array();
    auto put = [&](const std::string& k, const std::string& v) {
        auto it = items.find(k);
        if (it != items.end()) {
            if (it->second == v) return;
            size -= size_of(k, it->second);
        }
        items[k] = v;
        size += size_of(k, v);
        set[k] = v;
    };
    for (const auto& [what, value] : change.items()) {
        if (what == "set" || what == "carry") {
            if (!value.is_object()) return err("`" + what + "` is not an object");
            for (const auto& [k, v] : value.items()) {
                if (!v.is_string()) return err("the value of " + Json(k).dump() + " is not a text");
                if (what == "carry" && items.count(k)) continue;
                put(k, v.get<std::string>());
            }
            if (what == "carry") carried = true;
        } else if (what == "remove") {
            if (!value.is_array()) return err("`remove` is not an array");
            for (const auto& k : value) {
                if (!k.is_string()) return err("a key to remove is not a text");
                auto it = items.find(k.get<std::string>());
                if (it == items.end()) continue;
                size -= size_of(it->first, it->second);
                items.erase(it);
                set.erase(k.get<std::string>());
                removed.push_back(k);
            }
        } else {
            return err("unknown storage change `" + what + "`");
        }
    }
    if (size > kLimit) return err("the pages' storage would hold more than " + std::to_string(kLimit) + " characters");
    const bool changed = !set.empty() || !removed.empty() || carried != carried_;
    items_ = std::move(items);
    size_ = size;
    carried_ = carried;
    if (changed)
        if (auto saved = save(); !saved) log_line(kTag, saved.error());
    if (set.empty() && removed.empty()) return std::string();
    Json frame = {{"storage", Json::object()}};
    if (!set.empty()) frame["storage"]["set"] = std::move(set);
    if (!removed.empty()) frame["storage"]["remove"] = std::move(removed);
    return frame.dump();
}

Result<void> PageStorage::save() const {
    if (!file_) return {};
    Json doc = {{"items", Json::object()}, {"carried", carried_}};
    for (const auto& [k, v] : items_) doc["items"][k] = v;
    const std::string text = doc.dump() + "\n";
    const std::string tmp = file_->string() + ".tmp";
    auto failed = [&](int code) {
        ::unlink(tmp.c_str());
        return err("could not keep the pages' storage in " + file_->string() + ": " + std::strerror(code));
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(errno);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int code = n < 0 ? errno : EIO;
            ::close(fd);
            return failed(code);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return failed(errno);
    if (::rename(tmp.c_str(), file_->c_str()) != 0) return failed(errno);
    return {};
}

}  // namespace tw::host
