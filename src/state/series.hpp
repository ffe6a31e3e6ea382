// Per-signal history of one session: per frame the sum of the values received
// and how many were summed, so repeated frames of overlapping batches merge.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane {

// Growable ring with a power-of-two capacity: amortised O(1) push at the back,
// O(1) removal at the front (only the head index moves).
template <typename T>
class Ring {
  public:
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return buf_.size(); }
    const T& operator[](std::size_t i) const { return buf_[(head_ + i) & mask_]; }
    T& operator[](std::size_t i) { return buf_[(head_ + i) & mask_]; }

    void reserve(std::size_t n) {
        if (n <= buf_.size()) return;
        std::size_t cap = buf_.empty() ? 16 : buf_.size();
        while (cap < n)
            cap *= 2;
        std::vector<T> next(cap);
        for (std::size_t i = 0; i < size_; ++i)
            next[i] = (*this)[i];
        buf_.swap(next);
        head_ = 0;
        mask_ = cap - 1;
    }
    void push_back(T v) {
        if (size_ == buf_.size()) reserve(size_ + 1);
        buf_[(head_ + size_) & mask_] = v;
        ++size_;
    }
    // Drops the k oldest elements (k <= size()).
    void pop_front(std::size_t k) {
        if (k == 0) return;
        head_ = (head_ + k) & mask_;
        size_ -= k;
    }
    // Copies the elements, oldest first, to dst (size() elements).
    void copy_to(T* dst) const {
        const std::size_t first = std::min(size_, buf_.size() - head_);
        std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(head_), first, dst);
        std::copy_n(buf_.begin(), size_ - first, dst + first);
    }
    void clear() {
        head_ = 0;
        size_ = 0;
    }

  private:
    std::vector<T> buf_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
};

class SignalSeries {
  public:
    // The first `overlap` values belong to frames already stored and merge
    // into the last entries; the rest are appended (NaN forward-filled).
    void append(std::span<const float> values, std::uint64_t overlap);
    std::vector<float> averages() const;
    // Same as averages(), written into `out` (resized; its capacity is reused).
    void averages_into(std::vector<float>& out) const;
    void retain_last(std::uint64_t max);
    void clear();
    std::size_t size() const { return sums_.size(); }

    float sum(std::size_t i) const { return sums_[i]; }
    std::uint32_t count(std::size_t i) const { return counts_[i]; }
    // Bytes reserved by the rings.
    std::size_t capacity_bytes() const {
        return (sums_.capacity() + means_.capacity()) * sizeof(float) +
               counts_.capacity() * sizeof(std::uint32_t);
    }

  private:
    float mean_at(std::size_t i) const {
        const std::uint32_t c = counts_[i];
        return c == 0 ? 0.0f : sums_[i] / static_cast<float>(c);
    }

    Ring<float> sums_;
    Ring<std::uint32_t> counts_;
    // sums_[i] / counts_[i], kept up to date by every change so that the means
    // of a long series cost a copy rather than a division per entry per call.
    Ring<float> means_;
};

}  // namespace orvane
