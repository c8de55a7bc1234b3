#include "platform/screen_capture.hpp"

namespace tw::platform {

namespace {

bool yes(Result<bool> answer) { return answer.ok() && *answer; }

bool switchable(CaptureSupport& support, std::string_view property) {
    return yes(support.is_property_present(kCaptureSessionType, property)) &&
           yes(support.is_api_contract_present(kUniversalApiContract, 8)) && yes(support.is_capture_supported());
}

}  // namespace

CaptureCapabilities capture_capabilities(CaptureSupport& support) {
    CaptureCapabilities caps;
    if (switchable(support, "IsCursorCaptureEnabled")) caps.cursor = CursorSetting::WithCursor;
    if (switchable(support, "IsBorderRequired")) caps.border = BorderSetting::WithoutBorder;
    return caps;
}

}  // namespace tw::platform
