#include "app/command_line.hpp"

#include "base/test_settings.hpp"
#include "config/identity.hpp"

namespace tw::app {

std::string version_text() { return std::string("tallowick ") + config::kVersion + "\n"; }

std::string help_text() {
    std::string text =
        "Usage: tallowick [tallowick://LINK]\n"
        "The Tallowick AI desktop companion: dictation into any application, recordings, screenshots and\n"
        "meeting capture. It runs in the tray of an X11 session; a second start hands its links to the\n"
        "running one and ends.\n"
        "\n"
        "Options:\n"
        "  -h, --help     show this help and exit\n"
        "  -V, --version  show the version and exit\n"
        "\n"
        "Environment:\n"
        "  TALLOWICK_RESOURCE_DIR  a folder holding resources/ggml-base.en.bin, the speech model\n"
        "  TALLOWICK_API_WS        the live-dictation WebSocket URL\n"
        "  TALLOWICK_PORT          the port on 127.0.0.1 that serves the windows' pages\n"
        "\n"
        "Recordings and screenshots are kept in $XDG_DATA_HOME/org.tallowick.desktop (~/.local/share by\n"
        "default), readable by you alone.\n";
    if (test_settings_honoured())
        text +=
            "\n"
            "Test settings (this build is a tests' build; the packaged program ignores them):\n"
            "  TALLOWICK_UPDATE_ENDPOINT, TALLOWICK_UPDATER_PUBKEY, TALLOWICK_SPEECH_MODEL_URL,\n"
            "  TALLOWICK_SPEECH_MODEL_SHA256, TALLOWICK_WEBVIEW_PROXY, TALLOWICK_WEBVIEW_CERT, and SSL_CERT_FILE\n"
            "  for the updater (docs/cloud-stand-in.md)\n";
    return text;
}

std::optional<Answer> answer_command_line(const std::vector<std::string>& args) {
    if (args.size() != 2) return std::nullopt;
    const std::string& option = args[1];
    if (option == "--help" || option == "-h") return Answer{help_text()};
    if (option == "--version" || option == "-V") return Answer{version_text()};
    return std::nullopt;
}

}  // namespace tw::app
