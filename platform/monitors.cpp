#include "platform/monitors.hpp"

#include <cmath>
#include <limits>

namespace tw::platform {

namespace {

// Toward zero, saturated into the type's range; NaN gives 0.
template <class I>
I toward_zero(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

}  // namespace

LogicalRect logical_rect(const MonitorInfo& m) {
    const double s = m.scale_factor;
    return {toward_zero<int32_t>(m.x / s), toward_zero<int32_t>(m.y / s), toward_zero<uint32_t>(m.width / s),
            toward_zero<uint32_t>(m.height / s)};
}

Result<MonitorInfo> primary_monitor(Monitors& monitors) {
    auto list = monitors.enumerate();
    if (!list) return std::move(list).take_error();
    if (list->empty()) return err("No displays available");
    for (auto& m : *list)
        if (m.primary) return m;
    return list->front();
}

}  // namespace tw::platform
