// The simulated capture layer: captures of the simulated monitors and windows.
#pragma once

#include <memory>

#include "platform/encoder.hpp"
#include "platform/screen_capture.hpp"

namespace tw::platform::sim {

class SimScreenCapture : public ScreenCapture, public CaptureSupport {
public:
    CaptureSupport& support() override { return *this; }
    Result<bool> is_property_present(std::string_view, std::string_view) override { return true; }
    Result<bool> is_api_contract_present(std::string_view, uint16_t) override { return true; }
    Result<bool> is_capture_supported() override { return true; }
    Result<CaptureHandle> start(const CaptureSettings& settings, FrameHandlerFactory make_handler) override;
};

}  // namespace tw::platform::sim
