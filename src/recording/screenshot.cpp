#include "recording/screenshot.hpp"

#include <system_error>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "recording/file_names.hpp"

extern char** environ;

namespace tw::recording {

std::string screenshot_script() {
    return std::string(
               "Add-Type -AssemblyName System.Windows.Forms; [System.Windows.Forms.Screen]::PrimaryScreen | "
               "ForEach-Object { $bitmap = New-Object System.Drawing.Bitmap($_.Bounds.Width, $_.Bounds.Height); "
               "$graphics = [System.Drawing.Graphics]::FromImage($bitmap); "
               "$graphics.CopyFromScreen($_.Bounds.Location, [System.Drawing.Point]::Empty, $_.Bounds.Size); "
               "$bitmap.Save($env:") +
           kScreenshotPathVariable + "); $graphics.Dispose(); $bitmap.Dispose() }";
}

Result<std::string> take_screenshot(platform::Processes& processes, const std::filesystem::path& folder,
                                    std::chrono::system_clock::time_point now) {
    const std::filesystem::path path =
        first_free_path(folder, time_stem("screenshot_", now, Clockface::Utc), ".png", 1, path_taken).path;
    const std::string text = utf8_lossy(path.string());

    // This process's environment with the path added.
    const std::string prefix = std::string(kScreenshotPathVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
    env.push_back(prefix + path.string());
    platform::ProcessOptions options;
    options.environment = std::move(env);

    auto ran = processes.run("powershell", {"-Command", screenshot_script()}, options);
    if (!ran) return err("Failed to take screenshot: " + ran.error());
    if (!ran->status.success()) return err("Screenshot failed: " + utf8_lossy(ran->stderr_bytes));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return err("Screenshot failed: the screen copy ended without writing " + text);
    log_line("", "Screenshot saved: " + text);
    return text;
}

}  // namespace tw::recording
