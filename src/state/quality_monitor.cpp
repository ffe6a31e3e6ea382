#include "state/quality_monitor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "state/batch.hpp"
#include "state/poison_lock.hpp"
#include "state/series.hpp"
#include "types/numeric.hpp"

namespace orvane {

namespace {

// A waveform's series as a session keeps it (a repeated frame merges into
// the mean of its values, a missing new sample holds the last mean), reduced
// to what the monitor reads: the means, contiguous, and per frame the sum
// and count a repeat merges into. The means are those of SignalSeries given
// the same values, bit for bit. Both arrays drop frames at the front by
// moving their common start, and are moved to the front of their storage
// only when it is full and the room in front is at least their size (else
// the storage doubles), as SlidingBuffer does.
class MeanSeries {
  public:
    std::size_t size() const { return size_; }
    std::span<const float> means() const { return {means_.get() + head_, size_}; }

    // The first `overlap` values belong to frames already stored and merge
    // into the last entries; the rest are appended.
    void append(std::span<const float> values, std::uint64_t overlap) {
        const std::size_t len = size_;
        const std::size_t n = values.size();
        const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(len, overlap));
        const std::size_t k = std::min(n, m);
        float* means = means_.get() + head_;
        Entry* entries = entries_.get() + head_;
        for (std::size_t i = 0; i < k; ++i) {
            const float v = values[i];
            if (std::isnan(v)) continue;
            Entry& entry = entries[len - k + i];
            entry.sum += v;
            entry.count += 1;
            means[len - k + i] = entry.sum / static_cast<float>(entry.count);
        }
        if (m >= n) return;
        float fill = 0.0f;
        if (len > 0) fill = entries[len - 1].sum / static_cast<float>(entries[len - 1].count);
        const std::size_t added = n - m;
        if (head_ + len + added > capacity_) {
            make_room(added);
            means = means_.get() + head_;
            entries = entries_.get() + head_;
        }
        for (std::size_t i = 0; i < added; ++i) {
            const float v = carried_forward(values[m + i], fill);
            entries[len + i] = Entry{v, 1};
            means[len + i] = v;
        }
        size_ = len + added;
    }
    // Keeps the newest `max` frames.
    void retain_last(std::uint64_t max) {
        if (size_ <= max) return;
        head_ += size_ - static_cast<std::size_t>(max);
        size_ = static_cast<std::size_t>(max);
        if (size_ == 0) head_ = 0;
    }
    void clear() {
        head_ = 0;
        size_ = 0;
    }

  private:
    struct Entry {
        float sum;
        std::uint32_t count;  // at least 1
    };

    // Room for `added` more frames after the stored ones; a failed
    // allocation leaves the series as it was.
    [[gnu::noinline]] void make_room(std::size_t added) {
        if (head_ >= size_ + added) {
            std::copy_n(means_.get() + head_, size_, means_.get());
            std::copy_n(entries_.get() + head_, size_, entries_.get());
        } else {
            const std::size_t capacity = std::max<std::size_t>(16, 2 * (size_ + added));
            // Left uninitialised (every element is written before it is read);
            // not make_unique_for_overwrite, which some standard libraries lack.
            std::unique_ptr<float[]> means(new float[capacity]);
            std::unique_ptr<Entry[]> entries(new Entry[capacity]);
            std::copy_n(means_.get() + head_, size_, means.get());
            std::copy_n(entries_.get() + head_, size_, entries.get());
            means_ = std::move(means);
            entries_ = std::move(entries);
            capacity_ = capacity;
        }
        head_ = 0;
    }

    std::unique_ptr<float[]> means_;
    std::unique_ptr<Entry[]> entries_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One rate vital: the waveform its estimate comes from and its windows. What
// every call reads comes first.
struct Tracked {
    MeanSeries series;
    std::uint64_t min_samples = 0;
    std::uint64_t preferred_samples = 0;
    std::uint64_t phase = 0;       // added to the frame count before the cycle is taken
    std::uint64_t read_frame = 0;  // the frame count when it was read
    std::uint64_t cycle = 0;       // of the frame count when the latest read began
    std::uint64_t next_frame = 0;
    bool read = false;  // `workspace` holds a window
    // The next window, prepared over the calls after its read.
    enum class Stage : std::uint8_t { None, Begun, Finished, Warmed };
    Stage stage = Stage::None;
    QualityWorkspace workspace;  // the window estimates are rated against
    QualityWorkspace next;
    std::string signal;  // canonical id of the derivation's input
};

Tracked track(std::string_view vital, float fps, std::string_view fallback_signal,
              float fallback_min, float fallback_preferred) {
    Tracked t;
    t.signal = std::string(fallback_signal);
    float min_s = fallback_min;
    float preferred_s = fallback_preferred;
    if (std::optional<VitalSpec> spec = lookup_vital(vital);
        spec && !spec->derivations.empty() && !spec->derivations.front().inputs.empty()) {
        const Derivation& d = spec->derivations.front();
        t.signal = d.inputs.front();
        min_s = d.min_window_seconds;
        preferred_s = d.preferred_window_seconds;
    }
    t.min_samples = to_size(min_s * fps);
    t.preferred_samples = to_size(preferred_s * fps);
    return t;
}

}  // namespace

struct QualityMonitor::Impl {
    // The newest `n` frames of a vital's series, read in place (valid until
    // the series changes), and the frame rate measured over their timestamps.
    std::span<const float> window_of(Tracked& t, float& fs) {
        const std::size_t n =
            to_size_t(std::min<std::uint64_t>(t.series.size(), t.preferred_samples));
        const std::span<const float> means = t.series.means();
        // The frame rate as measured_fps measures it over the window's
        // timestamps (from its first and last), without copying them.
        const std::size_t total = timestamps.size();
        const std::size_t tn = std::min(n, total);
        fs = fps_target;
        if (tn >= 2) {
            const double span = timestamps[total - 1] - timestamps[total - tn];
            if (span > 0.0) fs = static_cast<float>(tn - 1) / static_cast<float>(span);
        }
        return means.subspan(means.size() - n, n);
    }

    // The signal names of the latest valid batch, in its order, and for each
    // the vitals (bit per RateVital) whose series it feeds: a batch with the
    // same names has the same ids, so the same duplicate check's outcome and
    // the same targets, and only its lengths are checked again.
    bool valid_names(const SessionInput& input) const {
        const std::size_t n = input.timestamp.size();
        if (input.signals.size() != names.size()) return false;
        if (input.face &&
            (input.face->coordinates.size() != n || input.face->confidence.size() != n))
            return false;
        std::size_t i = 0;
        for (const auto& [name, signal] : input.signals) {
            if (signal.data.size() != n || signal.confidence.size() != n || name != names[i])
                return false;
            ++i;
        }
        return true;
    }
    void remember_names(const SessionInput& input) {
        names.clear();
        targets.clear();
        for (const auto& entry : input.signals) {
            const std::string& name = entry.first;
            const std::string_view id = canonical_vital_id(name).value_or(std::string_view(name));
            std::uint8_t bits = 0;
            for (std::size_t v = 0; v < vitals.size(); ++v) {
                if (vitals[v].signal == id) bits |= static_cast<std::uint8_t>(1u << v);
            }
            // A throw leaves targets at least as long as names, the count
            // valid_names compares (names then fails the next comparison).
            targets.push_back(bits);
            names.push_back(name);
        }
    }

    // What every call reads first, side by side.
    PoisonLock lock{"Failed to lock QualityMonitor core"};
    std::uint64_t frames = 0;  // stored since construction or reset
    std::uint64_t max_frames = 0;
    std::uint64_t refresh_frames = 1;
    float fps_target = 0.0f;
    Ring<double> timestamps;
    std::vector<std::string> names;     // of the latest valid batch (valid_names)
    std::vector<std::uint8_t> targets;  // by name: bit v set when it feeds vitals[v]
    std::array<Tracked, 2> vitals;      // by RateVital
    BatchIds batch_ids;                 // scratch: the batch check
};

QualityMonitor::QualityMonitor(const SessionConfig& config, std::uint64_t refresh_frames)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.fps_target = config.fps_target;
    m.max_frames = to_size(config.fps_target * 60.0f);
    m.refresh_frames = std::max<std::uint64_t>(1, refresh_frames);
    m.vitals[0] = track("heart_rate", m.fps_target, "ppg_waveform", 5.0f, 10.0f);
    m.vitals[1] = track("respiratory_rate", m.fps_target, "respiratory_waveform", 10.0f, 30.0f);
    m.vitals[1].phase = m.refresh_frames / 2;
}

QualityMonitor::~QualityMonitor() = default;

ORVANE_MONITOR_CODE std::optional<std::string> QualityMonitor::push(const SessionInput& input) {
    return impl_->lock.run([&]() -> std::optional<std::string> {
        Impl& m = *impl_;
        if (!m.valid_names(input)) {
            if (std::optional<std::string> error = validate_batch(input, m.batch_ids)) return error;
            m.remember_names(input);
        }
        std::optional<double> newest;
        if (m.timestamps.size() > 0) newest = m.timestamps[m.timestamps.size() - 1];
        const std::size_t overlap = batch_overlap(input.timestamp, newest);
        for (std::size_t i = overlap; i < input.timestamp.size(); ++i)
            m.timestamps.push_back(input.timestamp[i]);
        m.frames += input.timestamp.size() - std::min(overlap, input.timestamp.size());
        std::size_t i = 0;
        for (const auto& entry : input.signals) {
            const std::uint8_t bits = m.targets[i++];
            for (std::size_t v = 0; v < m.vitals.size(); ++v) {
                if ((bits >> v) & 1u) m.vitals[v].series.append(entry.second.data, overlap);
            }
        }
        const std::size_t total = m.timestamps.size();
        if (total > m.max_frames) {
            m.timestamps.pop_front(total - to_size_t(m.max_frames));
            for (Tracked& t : m.vitals)
                t.series.retain_last(m.max_frames);
        }
        return std::nullopt;
    });
}

ORVANE_MONITOR_CODE RateAssessment QualityMonitor::assess(RateVital vital, float estimate) {
    return impl_->lock.run([&]() -> RateAssessment {
        Impl& m = *impl_;
        Tracked& t = m.vitals[vital == RateVital::HeartRate ? 0 : 1];
        std::size_t n = t.series.size();
        if (n == 0 || n < t.min_samples) {
            t.read = false;
            t.stage = Tracked::Stage::None;
            RateAssessment none;
            none.figures.seconds =
                m.fps_target > 0.0f ? static_cast<float>(n) / m.fps_target : 0.0f;
            return none;
        }
        const std::uint64_t cycle = (m.frames + t.phase) / m.refresh_frames;
        const bool staged = m.refresh_frames >= kStagedFrom;
        const bool stale = !t.read || m.frames - t.read_frame > m.refresh_frames + kStages ||
                           (!staged && cycle != t.cycle);
        float fs = 0.0f;
        if (stale) {
            // Read now: nothing held, or the monitor was not called for a while.
            const std::span<const float> window = m.window_of(t, fs);
            prepare_window(window, fs, vital, t.workspace);
            t.read = true;
            t.read_frame = m.frames;
            t.cycle = cycle;
            t.stage = Tracked::Stage::None;
        } else if (t.stage == Tracked::Stage::Begun) {
            finish_window(t.next);
            t.stage = Tracked::Stage::Finished;
        } else if (t.stage == Tracked::Stage::Finished) {
            // The correlations and count this estimate needs, so that the
            // next call, likely with a close estimate, finds them.
            rate_prepared(estimate, t.next);
            t.stage = Tracked::Stage::Warmed;
        } else if (t.stage == Tracked::Stage::Warmed) {
            std::swap(t.workspace, t.next);
            t.read_frame = t.next_frame;
            t.stage = Tracked::Stage::None;
        } else if (cycle != t.cycle) {
            const std::span<const float> window = m.window_of(t, fs);
            begin_window(window, fs, vital, t.next);
            t.next_frame = m.frames;
            t.cycle = cycle;
            t.stage = Tracked::Stage::Begun;
        }
        return rate_prepared(estimate, t.workspace);
    });
}

void QualityMonitor::reset() {
    impl_->lock.run([&] {
        Impl& m = *impl_;
        m.timestamps.clear();
        m.frames = 0;
        for (Tracked& t : m.vitals) {
            t.series.clear();
            t.read = false;
            t.stage = Tracked::Stage::None;
        }
    });
}

}  // namespace orvane
