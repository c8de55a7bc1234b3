// Which frames an encoder that falls behind keeps. While fewer than `keep_all` frames wait for it, every one;
// once `limit` wait, none; in between a share that shrinks as the queue fills, (limit - waiting) /
// (limit - keep_all + 1), spread evenly over the frames as they come (an error accumulator, as a line is
// drawn on a grid of pixels). An encoder that keeps up never reaches the band; one that is a little slow
// settles in it where the share kept is what it manages, dropping single frames far apart rather than runs of
// them; only one that stalls altogether fills the queue and drops every frame until it moves again.
#pragma once

#include <algorithm>
#include <cstddef>

namespace tw::platform {

class FrameAdmission {
  public:
    FrameAdmission(size_t keep_all, size_t limit)
        : keep_all_(std::max<size_t>(1, keep_all)), limit_(std::max(limit, keep_all_)) {}

    // Whether the frame that comes now, with `waiting` frames ahead of it, is kept.
    bool admit(size_t waiting) {
        if (waiting < keep_all_) {
            credit_ = 0.5;
            return true;
        }
        if (waiting >= limit_) return false;
        credit_ += static_cast<double>(limit_ - waiting) / static_cast<double>(limit_ - keep_all_ + 1);
        if (credit_ < 1.0) return false;
        credit_ -= 1.0;
        return true;
    }

    size_t keep_all() const { return keep_all_; }
    size_t limit() const { return limit_; }

  private:
    size_t keep_all_, limit_;
    double credit_ = 0.5;
};

}  // namespace tw::platform
