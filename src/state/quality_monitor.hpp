// Signal quality beside a live session: keeps the same newest frames of the
// pulse and respiratory waveforms as a Session given the same batches
// (repeated frames merged, missing samples held, invalid batches ignored,
// 60 seconds of history) and rates the heart- and respiratory-rate values of
// the session's latest result against the windows they were estimated from.
//
// The evidence that depends only on a window (its averaged-down series,
// flat / clipped / motion shares, spectrum, levelled series) is not
// recomputed on every call: each vital's window is read once every
// `refresh_frames` stored frames, the heart rate's and the respiratory rate's
// half a cycle apart, and its evidence is prepared over that call and the two
// after it; every call rates its own estimate against the evidence held.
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
    // From this refresh_frames on, the evidence of a window read is prepared
    // over the read's call and the next kStages - 1 calls for the vital, and
    // rated against from the call after.
    static constexpr std::uint64_t kStagedFrom = 4;
    static constexpr std::uint64_t kStages = 3;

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
    // the session call that took the newest batch, against a recent reading
    // of the window the session estimates it from: the vital's preferred
    // window of the merged series at the frame rate measured over its
    // timestamps. Without enough
    // history for the vital (the session then reports no value) the verdict
    // is Bad with reason Short.
    //
    // The result is assess_rate's, figure for figure, for the given estimate
    // on a window of the vital read by this or an earlier call (at the frame rate
    // measured then), chosen as follows, with F the count of frames stored
    // since construction or reset and the cycle (F + phase) / refresh_frames
    // (phase 0 for the heart rate, refresh_frames / 2 for the respiratory
    // rate):
    // - the current window, when none is held, when the one held was read
    //   more than refresh_frames + kStages frames ago (the monitor was not
    //   called for a while), or, with refresh_frames below kStagedFrom, when
    //   the cycle has changed since the last read;
    // - otherwise the window held, while the next one is prepared: a call
    //   that finds the cycle changed reads the current window, the next two
    //   calls prepare its evidence, and the call after rates against it.
    // Called every frame, the window rated against is at most
    // refresh_frames + kStages - 1 frames old, and the two vitals never read
    // or prepare on the same call.
    RateAssessment assess(RateVital vital, float estimate);

    // Forgets the history, as Session::reset.
    void reset();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
