// The clipboard plug-in: plain text on the platform clipboard, the one dictation pastes through.
//
// Answers: write_text {text} -> null; read_text -> the text, or null when the clipboard holds none.
#include "base/json_write.hpp"
#include "host/args.hpp"
#include "host/plugins/basic.hpp"

namespace tw::host {

namespace {

class ClipboardPlugin : public Plugin {
  public:
    std::string name() const override { return "clipboard-manager"; }

    bool invoke(std::string_view command, Invocation& inv) override {
        try {
            if (command == "write_text") return write_text(inv);
            if (command == "read_text") return read_text(inv);
        } catch (const ArgError& e) {
            inv.responder.reject_text(e.text);
            return true;
        }
        return false;
    }

  private:
    static bool write_text(Invocation& inv) {
        auto text = arg<std::string>(inv, "write_text", "text");
        auto& clipboard = AppHandle(inv.app).platform().clipboard;
        if (!clipboard) return inv.responder.reject_text("no clipboard on this desktop"), true;
        if (auto written = clipboard->write_text(text); !written)
            return inv.responder.reject_text(written.error()), true;
        inv.responder.resolve("null");
        return true;
    }

    static bool read_text(Invocation& inv) {
        auto& clipboard = AppHandle(inv.app).platform().clipboard;
        if (!clipboard) return inv.responder.reject_text("no clipboard on this desktop"), true;
        auto text = clipboard->read_text();
        if (!text) return inv.responder.reject_text(text.error()), true;
        inv.responder.resolve(json::encode(*text));
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_clipboard_plugin() {
    return std::make_unique<ClipboardPlugin>();
}

}  // namespace tw::host
