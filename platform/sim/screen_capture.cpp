#include "sim/screen_capture.hpp"

namespace tw::platform::sim {

Result<CaptureHandle> SimScreenCapture::start(const CaptureSettings&, FrameHandlerFactory) {
    return err(kFailedToInitializeWinrt);
}

}  // namespace tw::platform::sim
