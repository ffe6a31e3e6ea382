/*
 * Plans frame buffers for inference, holding only its config while the host passes its buffers'
 * metadata on every call. evaluate_target either keeps alive the non-idle buffer whose region
 * overlaps the new one most, or asks for a new buffer. is_ready applies the frame-count
 * thresholds. poll drops idle buffers, picks the newest ready one, sizes its command, then drops
 * every older buffer.
 */
#include "state/frames.hpp"

#include <algorithm>
#include <vector>

#include "types/geometry.hpp"

namespace orvane {
namespace {

// A NaN difference is never idle.
bool is_idle(double now, double last_seen) {
    return now - last_seen > BufferPlanner::max_idle_seconds;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

BufferAction BufferPlanner::evaluate_target(const Rect& target_roi, double timestamp,
                                            std::span<const BufferMetadata> active_buffers) const {
    // Starting at -1 lets a buffer with zero overlap still become the best; the strict comparison
    // keeps the earlier of equal scores.
    float best_iou = -1.0f;
    const BufferMetadata* best = nullptr;
    for (const BufferMetadata& buffer : active_buffers) {
        if (is_idle(timestamp, buffer.last_seen)) continue;
        const float iou = compute_iou(target_roi, buffer.roi);
        if (iou > best_iou) {
            best = &buffer;
            best_iou = iou;
        }
    }
    // For example, a best IoU of 0.7 keeps that buffer alive, while 0.55 falls under 0.6 and a new
    // buffer for target_roi is requested.
    if (best != nullptr && best_iou >= iou_threshold) {
        return BufferAction{BufferActionType::KeepAlive, best->id, std::nullopt};
    }
    return BufferAction{BufferActionType::Create, std::nullopt, target_roi};
}

bool BufferPlanner::is_ready(std::uint32_t count, InferenceMode mode, bool has_state,
                             bool flush) const noexcept {
    // The threshold is a floor in every mode; File mode without flush also waits for file_max
    // frames.
    const std::uint32_t threshold = has_state ? config_.min_with_state : config_.min_no_state;
    if (count < threshold) return false;
    if (flush) return true;
    if (mode == InferenceMode::Stream) return true;
    return count >= config_.file_max;
}

ExecutionPlan BufferPlanner::poll(std::span<const BufferMetadata> active_buffers,
                                  double current_time, InferenceMode mode, bool has_state,
                                  bool flush) const {
    ExecutionPlan plan;
    for (const BufferMetadata& buffer : active_buffers) {
        // The drop list is keyed by id, so an id is listed once, and the selection below also
        // skips any buffer sharing a dropped id.
        if (is_idle(current_time, buffer.last_seen) && !contains(plan.buffers_to_drop, buffer.id)) {
            plan.buffers_to_drop.push_back(buffer.id);
        }
    }

    // The newest ready buffer wins; among equal creation times the earlier
    // one in the list (a stable choice).
    const BufferMetadata* chosen = nullptr;
    for (const BufferMetadata& buffer : active_buffers) {
        if (contains(plan.buffers_to_drop, buffer.id)) continue;
        if (!is_ready(buffer.count, mode, has_state, flush)) continue;
        if (chosen == nullptr || buffer.created_at > chosen->created_at) chosen = &buffer;
    }
    if (chosen == nullptr) return plan;

    const bool large = mode == InferenceMode::File || flush;
    const std::uint32_t cap = large ? config_.file_max : config_.stream_max;
    // For example, count 300, cap 256 and overlap 64 give take 256 and keep 64; keep never exceeds
    // take.
    const std::uint32_t take = std::min(chosen->count, cap);
    const std::uint32_t keep = std::min(take, config_.overlap);
    const double chosen_created = chosen->created_at;
    plan.command = InferenceCommand{chosen->id, take, keep};

    for (const BufferMetadata& buffer : active_buffers) {
        // Every buffer created before the chosen one is dropped, ready or not, leaving only the
        // chosen buffer and newer ones.
        if (buffer.created_at < chosen_created && !contains(plan.buffers_to_drop, buffer.id)) {
            plan.buffers_to_drop.push_back(buffer.id);
        }
    }
    return plan;
}

}  // namespace orvane
