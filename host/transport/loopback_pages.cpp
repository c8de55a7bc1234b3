// What a request to the loopback server is answered with: the window's boot script (its label, its WebSocket
// address, the pages' storage, the bridge and the initialization scripts) and the embedded interface's files,
// a page with its content-security policy and the tag of its window's script.
#include "assets/global_api_table.hpp"
#include "assets/transport_scripts_table.hpp"
#include "base/json_write.hpp"
#include "loopback_impl.hpp"

namespace tw::host {

namespace {

const std::string& bridge_script() {
    static const std::string text = assets::transport_scripts_table().get("/bridge.js").value_or("");
    return text;
}

const std::string& global_api_script() {
    static const std::string text = [] {
        std::string all;
        const auto& table = assets::global_api_table();
        for (auto key : assets::sorted_keys(table)) all += table.get(key).value_or("") + "\n";
        return all;
    }();
    return text;
}

http::response<http::string_body> plain(http::status status, unsigned version, std::string body) {
    http::response<http::string_body> res(status, version);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    return res;
}

}  // namespace

http::response<http::string_body> LoopbackBrowser::Impl::serve(const http::request<http::string_body>& req) {
    unsigned v = req.version();
    if (auto no = host_refusal(req)) return plain(no->first, v, no->second);
    if (req.method() != http::verb::get && req.method() != http::verb::head)
        return plain(http::status::method_not_allowed, v, "method not allowed\n");
    auto target = window_target(req.target());
    if (!target) return plain(http::status::bad_request, v, "bad request target\n");
    const std::string& path = target->path;
    const std::string& token = target->param;

    http::response<http::string_body> res(http::status::ok, v);
    res.set("X-Content-Type-Options", "nosniff");
    if (path == "/__tw/window.js") {
        std::string label = label_for(token);
        if (label.empty()) return plain(http::status::forbidden, v, "unknown window\n");
        std::vector<std::string> scripts;
        {
            std::lock_guard lk(mutex);
            scripts = windows[label].init_scripts;
        }
        std::string desktop = options.desktop.empty() ? "" : ",\"desktop\":" + json::encode(options.desktop);
        std::string js = "window.__TW_BOOT__ = {\"label\":" + json::encode(label) + ",\"ws\":" +
                         json::encode("/__tw/ipc?token=" + token) + ",\"storage\":" + storage.items_json() +
                         ",\"carry\":" + (may_carry_over() ? "true" : "false") + desktop + "};\n" + bridge_script();
        for (const auto& s : scripts) js += "\ntry {\n" + s + "\n} catch (e) { console.error(e); }\n";
        if (with_global_api) js += global_api_script();
        res.set(http::field::content_type, "text/javascript; charset=utf-8");
        res.set(http::field::cache_control, "no-store");
        res.body() = std::move(js);
        return res;
    }
    if (!assets) return plain(http::status::not_found, v, "not found\n");
    // Browsers ask for an icon on their own; the interface has none, and the page fallback is not one.
    if (path == "/favicon.ico" && !assets->get(path)) return http::response<http::string_body>(http::status::no_content, v);
    auto found = assets::resolve(*assets, path);
    if (!found) return plain(http::status::not_found, v, "not found\n");
    std::string_view mime = assets::mime_type(found->key);
    res.set(http::field::content_type, mime);
    if (mime.substr(0, 9) == "text/html") {
        std::string label = label_for(token);
        if (label.empty())
            return plain(http::status::forbidden, v, "This page opens from the Tallowick AI application.\n");
        // The window's page loads anew: the listeners of its previous page have no callbacks any more.
        if (auto core = app.lock()) AppHandle(core).remove_listeners(label);
        std::vector<std::string> hashes;
        for (const auto& h : assets->csp_hashes(found->key)) hashes.emplace_back(h.source);
        res.set("Content-Security-Policy", csp_with_hashes(csp, hashes));
        res.set(http::field::cache_control, "no-store");
        std::string tag = "<script src=\"/__tw/window.js?token=" + token + "\"></script>";
        std::string& html = found->bytes;
        // At the end of the head: it runs while the page is parsed, before the page's module scripts.
        auto head_end = html.find("</head>");
        html.insert(head_end == std::string::npos ? 0 : head_end, tag);
    }
    if (req.method() != http::verb::head) res.body() = std::move(found->bytes);
    return res;
}

}  // namespace tw::host
