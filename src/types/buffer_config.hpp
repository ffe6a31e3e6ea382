// Frame-buffer limits derived from the model's input size and frame count.
#pragma once

#include "types/records.hpp"

namespace orvane {

BufferConfig compute_buffer_config(const SessionConfig& config) noexcept;

}  // namespace orvane
