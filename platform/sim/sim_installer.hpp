// The simulated desktop's installer: it runs nothing and records every installer it is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer.hpp"

namespace tw::platform::sim {

struct HandedOverInstaller {
    std::filesystem::path file;
    // The file's contents at the moment of the hand-over.
    std::vector<uint8_t> bytes;
};

class SimInstaller : public Installer {
public:
    Result<void> hand_over(const std::filesystem::path& installer_file, const UpdatePackage& package) override;
    std::string update_target() const override { return "windows-x86_64"; }

    // Every installer handed over so far, oldest first.
    std::vector<HandedOverInstaller> handed_over() const;
    // Makes every later hand-over fail with the text (nullopt: succeed again).
    void set_failure(std::optional<std::string> text);

private:
    mutable std::mutex mutex_;
    std::vector<HandedOverInstaller> handed_over_;
    std::optional<std::string> failure_;
};

}  // namespace tw::platform::sim
