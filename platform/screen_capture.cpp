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

CaptureHandle::CaptureHandle(std::unique_ptr<RunningCapture> running) : running_(std::move(running)) {}
CaptureHandle::CaptureHandle(CaptureHandle&&) noexcept = default;
CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
    if (this != &other) {
        if (running_) (void)running_->stop();
        running_ = std::move(other.running_);
    }
    return *this;
}

CaptureHandle::~CaptureHandle() {
    if (running_) (void)running_->stop();
}

const std::shared_ptr<std::atomic<bool>>& CaptureHandle::halt_flag() const {
    static const std::shared_ptr<std::atomic<bool>> none = std::make_shared<std::atomic<bool>>(true);
    return running_ ? running_->halt_flag() : none;
}

Result<void> CaptureHandle::stop() {
    if (!running_) return err("The capture thread was stopped before");
    return running_->stop();
}

}  // namespace tw::platform
