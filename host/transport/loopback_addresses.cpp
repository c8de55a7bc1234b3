// The address file: every window's page address by its label, written anew as windows come and go.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/json_write.hpp"
#include "loopback_impl.hpp"

namespace tw::host {

void LoopbackBrowser::Impl::publish_addresses() {
    if (!options.address_file) return;
    std::string doc = "{";
    {
        std::lock_guard lk(mutex);
        for (const auto& [label, e] : windows) {
            if (doc.size() > 1) doc += ",";
            doc += json::encode(label) + ":" + json::encode(url_of(e));
        }
    }
    doc += "}\n";
    auto tmp = options.address_file->string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool ok = ::write(fd, doc.data(), doc.size()) == static_cast<ssize_t>(doc.size());
    ::close(fd);
    if (ok) std::rename(tmp.c_str(), options.address_file->c_str());
}

}  // namespace tw::host
