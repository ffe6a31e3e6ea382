#include "state/batch.hpp"

namespace orvane {

namespace {

std::string mismatch(const std::string& what, std::size_t len, std::size_t expected) {
    return "Length mismatch: " + what + " has length " + std::to_string(len) + ", expected " +
           std::to_string(expected);
}

}  // namespace

std::optional<std::string> validate_batch(const SessionInput& input) {
    const std::size_t n = input.timestamp.size();
    if (input.face) {
        if (input.face->coordinates.size() != n) {
            return mismatch("face.coordinates", input.face->coordinates.size(), n);
        }
        if (input.face->confidence.size() != n) {
            return mismatch("face.confidence", input.face->confidence.size(), n);
        }
    }
    for (const auto& [name, signal] : input.signals) {
        if (signal.data.size() != n) {
            return mismatch("signals[" + name + "].data", signal.data.size(), n);
        }
        if (signal.confidence.size() != n) {
            return mismatch("signals[" + name + "].confidence", signal.confidence.size(), n);
        }
    }
    return std::nullopt;
}

std::size_t batch_overlap(std::span<const double> batch, std::optional<double> newest) {
    if (!newest) return 0;
    const double last = *newest;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i] > last + 0.005) return i;
    }
    return batch.size();
}

}  // namespace orvane
