#include "sim/screen_copy.hpp"

#include <string_view>
#include <vector>

extern char** environ;

namespace tw::platform::sim {

std::string screenshot_script() {
    return std::string(
               "Add-Type -AssemblyName System.Windows.Forms; [System.Windows.Forms.Screen]::PrimaryScreen | "
               "ForEach-Object { $bitmap = New-Object System.Drawing.Bitmap($_.Bounds.Width, $_.Bounds.Height); "
               "$graphics = [System.Drawing.Graphics]::FromImage($bitmap); "
               "$graphics.CopyFromScreen($_.Bounds.Location, [System.Drawing.Point]::Empty, $_.Bounds.Size); "
               "$bitmap.Save($env:") +
           kScreenshotPathVariable + "); $graphics.Dispose(); $bitmap.Dispose() }";
}

namespace {

class PowershellScreenCopy final : public ScreenCopy {
  public:
    explicit PowershellScreenCopy(std::shared_ptr<Processes> processes) : processes_(std::move(processes)) {}

    std::optional<ScreenCopyFailure> copy_primary_display(const std::filesystem::path& path) override {
        // This process's environment with the path added.
        const std::string prefix = std::string(kScreenshotPathVariable) + "=";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
        env.push_back(prefix + path.string());
        ProcessOptions options;
        options.environment = std::move(env);
        auto ran = processes_->run("powershell", {"-Command", screenshot_script()}, options);
        if (!ran) return ScreenCopyFailure{true, ran.error()};
        if (!ran->status.success()) return ScreenCopyFailure{false, ran->stderr_bytes};
        return std::nullopt;
    }

  private:
    std::shared_ptr<Processes> processes_;
};

}  // namespace

std::shared_ptr<ScreenCopy> make_powershell_screen_copy(std::shared_ptr<Processes> processes) {
    return std::make_shared<PowershellScreenCopy>(std::move(processes));
}

}  // namespace tw::platform::sim
