#include "sim/screen_programs.hpp"

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "sim/frame_pattern.hpp"
#include "sim/windows.hpp"
#include "sim/world.hpp"

extern char** environ;

namespace tw::platform::sim {

namespace fs = std::filesystem;

std::vector<std::byte> paint_display(SimMonitors& monitors, SimWindows& windows, int64_t handle) {
    auto m = monitors.monitor(handle);
    if (!m) return {};
    const uint32_t w = m->width, h = m->height;
    std::vector<std::byte> data(size_t{w} * h * 4);
    fill_rect(data.data(), w, h, w * 4, 0, 0, w, h, monitors.colour(handle));
    auto order = windows.z_order();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto win = windows.window(*it);
        if (!win || !win->visible || win->minimised) continue;
        fill_rect(data.data(), w, h, w * 4, int64_t{win->rect.left} - m->x, int64_t{win->rect.top} - m->y,
                  int64_t{win->rect.right} - m->x, int64_t{win->rect.bottom} - m->y,
                  win->colour.value_or(window_colour(*it)));
    }
    return data;
}

namespace {

class DesktopProcesses : public Processes {
public:
    DesktopProcesses(std::shared_ptr<Processes> inner, std::shared_ptr<SimMonitors> monitors,
                     std::shared_ptr<SimWindows> windows, SimProgramsConfig config)
        : inner_(std::move(inner)), monitors_(std::move(monitors)), windows_(std::move(windows)),
          config_(std::move(config)) {}

    Result<ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                              const ProcessOptions& options) override {
        const bool copies_screen = program == "powershell";
        if (config_.path.empty() && !copies_screen) return inner_->run(program, args, options);
        std::vector<std::string> env;
        if (options.environment)
            env = *options.environment;
        else
            for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::string path;
        for (const auto& dir : config_.path) path += (path.empty() ? "" : ":") + dir.string();
        bool had_path = false;
        for (auto& e : env)
            if (e.starts_with("PATH=")) {
                had_path = true;
                if (!path.empty()) e = "PATH=" + path + (e.size() > 5 ? ":" + e.substr(5) : "");
            }
        if (!had_path && !path.empty()) env.push_back("PATH=" + path);
        fs::path screens;
        if (copies_screen) {
            auto made = write_screens();
            if (!made) return std::move(made).take_error();
            screens = *made;
            std::erase_if(env, [](const std::string& e) { return e.starts_with(std::string(kSimScreensVariable) + "="); });
            env.push_back(std::string(kSimScreensVariable) + "=" + (screens / "screens.txt").string());
        }
        ProcessOptions o = options;
        o.environment = std::move(env);
        auto ran = inner_->run(program, args, o);
        if (!screens.empty()) {
            std::error_code ec;
            fs::remove_all(screens, ec);
        }
        return ran;
    }

private:
    Result<fs::path> write_screens() {
        std::string pattern = (fs::temp_directory_path() / "tw-sim-screens-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return err(std::string("simulated screens: ") + std::strerror(errno));
        const fs::path dir = pattern;
        std::ofstream list(dir / "screens.txt");
        if (config_.save_fails) list << "save_fails\n";
        auto handles = monitors_->handles();
        if (handles) {
            for (size_t i = 0; i < handles->size(); ++i) {
                const int64_t h = (*handles)[i];
                auto m = monitors_->monitor(h);
                if (!m) continue;
                const fs::path file = dir / ("display" + std::to_string(i) + ".bgra");
                auto pixels = paint_display(*monitors_, *windows_, h);
                std::ofstream(file, std::ios::binary)
                    .write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
                list << "monitor " << (m->primary ? 1 : 0) << ' ' << m->width << ' ' << m->height << ' '
                     << file.string() << '\n';
            }
        }
        if (!list) return err("simulated screens: cannot write " + dir.string());
        return dir;
    }

    std::shared_ptr<Processes> inner_;
    std::shared_ptr<SimMonitors> monitors_;
    std::shared_ptr<SimWindows> windows_;
    SimProgramsConfig config_;
};

}  // namespace

std::shared_ptr<Processes> make_sim_desktop_processes(std::shared_ptr<Processes> inner,
                                                      std::shared_ptr<SimMonitors> monitors,
                                                      std::shared_ptr<SimWindows> windows, SimProgramsConfig config) {
    return std::make_shared<DesktopProcesses>(std::move(inner), std::move(monitors), std::move(windows),
                                              std::move(config));
}

}  // namespace tw::platform::sim
