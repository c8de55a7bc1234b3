#include "capture/capture_thread.hpp"

namespace tw::platform {

CaptureHandle::CaptureHandle(std::shared_ptr<CaptureThreadState> state) : state_(std::move(state)) {}
CaptureHandle::CaptureHandle(CaptureHandle&&) noexcept = default;
CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
    if (this != &other) {
        if (state_) (void)state_->stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

CaptureHandle::~CaptureHandle() {
    if (state_) (void)state_->stop();
}

const std::shared_ptr<std::atomic<bool>>& CaptureHandle::halt_flag() const {
    static const std::shared_ptr<std::atomic<bool>> none = std::make_shared<std::atomic<bool>>(true);
    return state_ ? state_->halt : none;
}

Result<void> CaptureHandle::stop() {
    if (!state_) return err("The capture thread was stopped before");
    return state_->stop();
}

}  // namespace tw::platform
