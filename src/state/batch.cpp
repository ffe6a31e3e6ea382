#include "state/batch.hpp"

#include "catalogue/catalogue.hpp"

namespace orvane {

namespace {

std::string mismatch(const std::string& what, std::size_t len, std::size_t expected) {
    return "Length mismatch: " + what + " has length " + std::to_string(len) + ", expected " +
           std::to_string(expected);
}

std::string duplicate(std::string_view first, std::string_view second, std::string_view id) {
    std::string out = "Duplicate signal: signals[";
    out.append(first).append("] and signals[").append(second).append("] both name ");
    out.append(id);
    return out;
}

}  // namespace

std::optional<std::string> validate_batch(const SessionInput& input, BatchIds& scratch) {
    const std::size_t n = input.timestamp.size();
    if (input.face) {
        if (input.face->coordinates.size() != n) {
            return mismatch("face.coordinates", input.face->coordinates.size(), n);
        }
        if (input.face->confidence.size() != n) {
            return mismatch("face.confidence", input.face->confidence.size(), n);
        }
    }
    // Signals in the caller's order, so the first failing one is the same on
    // every platform.
    for (const auto& [name, signal] : input.signals) {
        if (signal.data.size() != n) {
            return mismatch("signals[" + name + "].data", signal.data.size(), n);
        }
        if (signal.confidence.size() != n) {
            return mismatch("signals[" + name + "].confidence", signal.confidence.size(), n);
        }
    }
    // Only known names can share an id: an unknown name is kept as given, and
    // differs from every other name of the batch and from every catalogue id.
    scratch.clear();
    for (const auto& entry : input.signals) {
        const std::string& name = entry.first;
        const std::optional<std::string_view> id = canonical_vital_id(name);
        if (!id) continue;
        for (const auto& [seen, first] : scratch) {
            if (seen == *id) return duplicate(first, name, *id);
        }
        scratch.emplace_back(*id, name);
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
