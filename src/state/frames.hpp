// Frame-buffer planning: matches detected regions to the host's buffers,
// decides readiness and picks the buffer to run. Immutable after construction;
// the host describes its buffers in every call.
#pragma once

#include <span>

#include "types/records.hpp"

namespace orvane {

class BufferPlanner {
  public:
    explicit BufferPlanner(const BufferConfig& config) noexcept : config_(config) {}

    const BufferConfig& config() const noexcept { return config_; }
    static constexpr double max_idle_seconds = 5.0;
    static constexpr float iou_threshold = 0.6f;

    BufferAction evaluate_target(const Rect& target_roi, double timestamp,
                                 std::span<const BufferMetadata> active_buffers) const;
    bool is_ready(std::uint32_t count, InferenceMode mode, bool has_state,
                  bool flush) const noexcept;
    ExecutionPlan poll(std::span<const BufferMetadata> active_buffers, double current_time,
                       InferenceMode mode, bool has_state, bool flush) const;

  private:
    BufferConfig config_;
};

}  // namespace orvane
