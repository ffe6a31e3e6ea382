// The batch rules shared by everything that stores a session's frames:
// validation of the per-frame arrays and the count of repeated frames.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "types/records.hpp"

namespace orvane {

// The error text of a batch whose per-frame arrays do not have one entry per
// timestamp (the first mismatch found), or nothing for a valid batch.
std::optional<std::string> validate_batch(const SessionInput& input);

// Number of leading batch timestamps that repeat stored frames: those not
// newer than `newest` (the newest stored timestamp, if any) by more than 5 ms.
std::size_t batch_overlap(std::span<const double> batch, std::optional<double> newest);

}  // namespace orvane
