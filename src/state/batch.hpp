// The batch rules shared by everything that stores a session's frames:
// validation of the per-frame arrays and the count of repeated frames.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/records.hpp"

namespace orvane {

// Canonical ids of a batch's known signal names, each with the name that gave
// it: the duplicate check's scratch, kept by the caller so a warm call does not
// allocate.
using BatchIds = std::vector<std::pair<std::string_view, std::string_view>>;

// The error text of an invalid batch, or nothing for a valid one: the first
// per-frame array without one entry per timestamp (face, then the signals in
// the caller's order), then two names of one signal (an id and its alias, or
// two aliases), which would both be appended to its series.
std::optional<std::string> validate_batch(const SessionInput& input, BatchIds& scratch);

// Number of leading batch timestamps that repeat stored frames: those not
// newer than `newest` (the newest stored timestamp, if any) by more than 5 ms.
std::size_t batch_overlap(std::span<const double> batch, std::optional<double> newest);

}  // namespace orvane
