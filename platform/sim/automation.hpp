// The simulated accessibility layer: tab names come from the simulated windows' `tabs`. It counts the
// initialisations and releases of the layer and the tab searches alive, so tests can check that every scan
// leaves the layer as it found it, and it can be told to refuse the automation object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/automation.hpp"
#include "sim/windows.hpp"
#include "sim/world_fields.hpp"

namespace tw::platform::sim {

class SimAutomation final : public Automation {
  public:
    explicit SimAutomation(std::shared_ptr<SimWindows> windows) : windows_(std::move(windows)) {}

    bool initialize() override;
    void release() override;
    std::unique_ptr<TabSearch> create_tab_search() override;

    // Makes every later `create_tab_search` fail (false: succeed again).
    void fail_object(bool fail) { fails_ = fail; }
    uint64_t initializations() const { return initializations_; }
    uint64_t releases() const { return releases_; }
    uint64_t searches_created() const { return created_; }
    int64_t searches_alive() const { return alive_; }

  private:
    class Search;
    std::shared_ptr<SimWindows> windows_;
    std::atomic<bool> fails_{false};
    std::atomic<uint64_t> initializations_{0};
    std::atomic<uint64_t> releases_{0};
    std::atomic<uint64_t> created_{0};
    std::atomic<int64_t> alive_{0};
};

// Reads `tabs` (an array of strings, the tab names) of a window object of the world file or of a driver
// control into the window; a bad value is remembered as the reader's error.
void read_window_tabs(Fields& fields, SimWindow& window);

}  // namespace tw::platform::sim
