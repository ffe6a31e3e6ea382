// Signal quality beside a live session: keeps the same newest frames of the
// pulse and respiratory waveforms as a Session given the same batches
// (repeated frames merged, missing samples held, invalid batches ignored,
// 60 seconds of history) and rates the heart- and respiratory-rate values of
// the session's latest result against the windows they were estimated from.
//
// The evidence that depends only on a window (its averaged-down series,
// flat / clipped / motion shares, spectrum, levelled series) is read afresh
// once every `refresh_frames` stored frames, the heart rate's and the
// respiratory rate's half a cycle apart so that one call does not do both;
// every call rates its own estimate against the evidence held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "signal/quality.hpp"
#include "types/records.hpp"

namespace orvane {

class QualityMonitor {
  public:
    // Stored frames between two readings of a vital's window.
    static constexpr std::uint64_t kRefreshFrames = 10;

    // refresh_frames 0 counts as 1 (the window read on every call).
    explicit QualityMonitor(const SessionConfig& config,
                            std::uint64_t refresh_frames = kRefreshFrames);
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
    //
    // The window is read on the first call for the vital after the count of
    // stored frames F (since construction or reset) reaches a new multiple of
    // refresh_frames (F + refresh_frames / 2 for the respiratory rate), and
    // whenever none is held (the first call with enough history). Other calls
    // use the window read then: called every frame, at most
    // refresh_frames - 1 frames older, and the two vitals read on different
    // calls. The result is assess_rate's on that window, at the frame rate
    // measured then, for the given estimate, figure for figure.
    RateAssessment assess(RateVital vital, float estimate);

    // Forgets the history, as Session::reset.
    void reset();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
