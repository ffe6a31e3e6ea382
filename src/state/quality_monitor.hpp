// Signal quality beside a live session: keeps the same newest frames of the
// pulse and respiratory waveforms as a Session given the same batches
// (repeated frames merged, missing samples held, invalid batches ignored,
// 60 seconds of history) and rates the heart- and respiratory-rate values of
// the session's latest result against the windows they were estimated from.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "signal/quality.hpp"
#include "types/records.hpp"

namespace orvane {

class QualityMonitor {
  public:
    explicit QualityMonitor(const SessionConfig& config);
    ~QualityMonitor();
    QualityMonitor(const QualityMonitor&) = delete;
    QualityMonitor& operator=(const QualityMonitor&) = delete;

    // Stores a batch as Session::process does. Returns the text a session
    // puts in the result's message for an invalid batch (nothing stored), or
    // nothing when the batch was stored.
    std::optional<std::string> push(const SessionInput& input);

    // Rates `estimate` (per minute), a value of the vital from the result of
    // the session call that took the newest batch, against the window the
    // session estimated it from: the vital's preferred window of the merged
    // series at the frame rate measured over its timestamps. Without enough
    // history for the vital (the session then reports no value) the verdict
    // is Bad with reason Short.
    RateAssessment assess(RateVital vital, float estimate);

    // Forgets the history, as Session::reset.
    void reset();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
