// A stand-in for PowerShell on the simulated desktop, for the one script the screenshot runs: `powershell
// -Command SCRIPT`, where the script copies the primary screen into a bitmap and saves it as PNG to the path
// in an environment variable ("$bitmap.Save($env:NAME)"). The screens come from the simulated desktop
// (TALLOWICK_SIM_SCREENS, see platform/sim/screen_programs.hpp). Like PowerShell it ends with 0 when there is
// no primary screen (nothing to copy), and with 1 and the error on standard error when the save fails.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "recording/png_file.hpp"

namespace {

constexpr const char* kScreenCopy =
    "Add-Type -AssemblyName System.Windows.Forms; [System.Windows.Forms.Screen]::PrimaryScreen | ForEach-Object { "
    "$bitmap = New-Object System.Drawing.Bitmap($_.Bounds.Width, $_.Bounds.Height); $graphics = "
    "[System.Drawing.Graphics]::FromImage($bitmap); $graphics.CopyFromScreen($_.Bounds.Location, "
    "[System.Drawing.Point]::Empty, $_.Bounds.Size); $bitmap.Save($env:";
constexpr const char* kScreenCopyEnd = "); $graphics.Dispose(); $bitmap.Dispose() }";

int fail(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

int save_failed(const std::string& why) {
    return fail("Exception calling \"Save\" with \"1\" argument(s): \"" + why +
                "\"\nAt line:1 char:318\n+ CategoryInfo          : NotSpecified: (:) [], "
                "MethodInvocationException\n+ FullyQualifiedErrorId : ExternalException");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "-Command") return fail("stand-in: only -Command SCRIPT is understood");
    const std::string script = argv[2];
    const std::string head = kScreenCopy, tail = kScreenCopyEnd;
    if (script.size() <= head.size() + tail.size() || script.compare(0, head.size(), head) != 0 ||
        script.compare(script.size() - tail.size(), tail.size(), tail) != 0)
        return fail("stand-in: the script is not the screen copy");
    const std::string variable = script.substr(head.size(), script.size() - head.size() - tail.size());
    const char* list_file = std::getenv("TALLOWICK_SIM_SCREENS");
    if (!list_file) return fail("Add-Type : Cannot add type. The assembly 'System.Windows.Forms' could not be found.");
    std::ifstream list(list_file);
    bool save_fails = false, found = false;
    unsigned width = 0, height = 0;
    std::string pixels_file;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "save_fails") save_fails = true;
        int primary = 0;
        unsigned w = 0, h = 0;
        std::string file;
        if (kind == "monitor" && (words >> primary >> w >> h) && std::getline(words >> std::ws, file) && primary &&
            !found) {
            found = true;
            width = w;
            height = h;
            pixels_file = file;
        }
    }
    if (!found) return 0;  // no primary screen: ForEach-Object runs over nothing
    const char* path = std::getenv(variable.c_str());
    if (!path || !*path) return save_failed("Value cannot be null.\r\nParameter name: filename");
    if (save_fails) return save_failed("A generic error occurred in GDI+.");
    std::ifstream in(pixels_file, std::ios::binary);
    std::vector<unsigned char> bgra(size_t{width} * height * 4);
    in.read(reinterpret_cast<char*>(bgra.data()), static_cast<std::streamsize>(bgra.size()));
    if (!in) return fail("stand-in: cannot read the simulated screen " + pixels_file);
    if (!tw::recording::write_png_rgb(path, width, height, bgra.data(), size_t{width} * 4))
        return save_failed("A generic error occurred in GDI+.");
    return 0;
}
