#include "sim/sim_installer.hpp"

#include <fstream>
#include <iterator>

namespace tw::platform::sim {

Result<void> SimInstaller::hand_over(const std::filesystem::path& installer_file, const UpdatePackage&) {
    {
        std::lock_guard lk(mutex_);
        if (failure_) return err(*failure_);
    }
    std::ifstream in(installer_file, std::ios::binary);
    if (!in) return err("failed to open the installer " + installer_file.string());
    HandedOverInstaller record{installer_file, std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                                                    std::istreambuf_iterator<char>())};
    if (in.bad()) return err("failed to read the installer " + installer_file.string());
    std::lock_guard lk(mutex_);
    handed_over_.push_back(std::move(record));
    return {};
}

std::vector<HandedOverInstaller> SimInstaller::handed_over() const {
    std::lock_guard lk(mutex_);
    return handed_over_;
}

void SimInstaller::set_failure(std::optional<std::string> text) {
    std::lock_guard lk(mutex_);
    failure_ = std::move(text);
}

}  // namespace tw::platform::sim
