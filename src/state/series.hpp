// Per-signal history of one session: per frame the sum of the values received
// and how many were summed, so repeated frames of overlapping batches merge.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane {

// Fixed-size storage of trivially copyable elements, left uninitialised: the
// buffers below write every element before reading it, and clearing a new
// block of history would be one more pass over memory the writes touch anyway.
template <typename T>
class Storage {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

  public:
    Storage() = default;
    explicit Storage(std::size_t n) : data_(n > 0 ? new T[n] : nullptr), size_(n) {}
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T* begin() { return data_.get(); }
    const T* begin() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    void swap(Storage& other) noexcept {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
    }

  private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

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
        Storage<T> next(cap);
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
    // Adds n elements at the back, holding whatever the storage held; the
    // caller assigns them.
    void extend(std::size_t n) {
        reserve(size_ + n);
        size_ += n;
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
        std::copy_n(buf_.begin() + head_, first, dst);
        std::copy_n(buf_.begin(), size_ - first, dst + first);
    }
    // Keeps the n oldest elements (n <= size()).
    void truncate(std::size_t n) {
        size_ = n;
        if (size_ == 0) head_ = 0;
    }
    void clear() {
        head_ = 0;
        size_ = 0;
    }

  private:
    Storage<T> buf_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
};

// Contiguous sequence that drops elements at the front without moving the
// rest: the elements sit at [head, head + size) of the storage and appends go
// to its end. Only when the storage is full are the elements moved to its
// start, and only when the free room in front is at least their number (else
// the storage doubles), so the moves cost at most one element per dropped
// one. A history that keeps its last n elements settles at storage for about
// 2n, and its elements are always one contiguous span.
template <typename T>
class SlidingBuffer {
  public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return buf_.data() + head_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    const T& operator[](std::size_t i) const { return buf_[head_ + i]; }
    T& operator[](std::size_t i) { return buf_[head_ + i]; }
    const T& front() const { return buf_[head_]; }
    const T& back() const { return buf_[head_ + size_ - 1]; }
    std::span<const T> span() const { return {data(), size_}; }
    // Elements the storage holds (the bound of the memory it reserves).
    std::size_t capacity() const { return buf_.size(); }

    // Room for n more elements at the end.
    void make_room(std::size_t n) {
        if (head_ + size_ + n <= buf_.size()) return;
        if (head_ >= size_ + n) {
            // Enough dropped in front: move the elements to the start.
            std::copy(begin(), end(), buf_.begin());
        } else {
            Storage<T> next(std::max<std::size_t>(16, 2 * (size_ + n)));
            std::copy(begin(), end(), next.begin());
            buf_.swap(next);
        }
        head_ = 0;
    }
    // Adds n elements at the end (their values are left from earlier use);
    // returns where they start.
    T* extend(std::size_t n) {
        make_room(n);
        T* first = buf_.data() + head_ + size_;
        size_ += n;
        return first;
    }
    T* mutable_data() { return buf_.data() + head_; }
    void push_back(const T& v) {
        make_room(1);
        buf_[head_ + size_] = v;
        ++size_;
    }
    template <typename It>
    void append(It first, It last) {
        make_room(static_cast<std::size_t>(std::distance(first, last)));
        std::copy(first, last, buf_.begin() + head_ + size_);
        size_ += static_cast<std::size_t>(std::distance(first, last));
    }
    // Drops the k oldest elements (k <= size()).
    void pop_front(std::size_t k) {
        head_ += k;
        size_ -= k;
        if (size_ == 0) head_ = 0;
    }
    // Keeps the n oldest elements (n <= size()).
    void truncate(std::size_t n) {
        size_ = n;
        if (size_ == 0) head_ = 0;
    }
    void clear() {
        head_ = 0;
        size_ = 0;
    }

  private:
    Storage<T> buf_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// A new frame's value: NaN repeats the latest known value `fill`, which any
// other value replaces.
inline float carried_forward(float v, float& fill) {
    if (std::isnan(v)) return fill;
    fill = v;
    return v;
}

class SignalSeries {
  public:
    // The first `overlap` values belong to frames already stored and merge
    // into the last entries; the rest are appended (NaN forward-filled).
    void append(std::span<const float> values, std::uint64_t overlap);
    std::vector<float> averages() const;
    // Same as averages(), written into `out` (resized; its capacity is reused).
    void averages_into(std::vector<float>& out) const;
    // The averages in place, oldest first (valid until the series changes).
    std::span<const float> means() const { return means_.span(); }
    void retain_last(std::uint64_t max);
    void clear();
    std::size_t size() const { return sums_.size(); }

    // Change tracking for readers that keep results derived from the means:
    // entries are numbered from the first one ever stored, so a number never
    // names two different entries (dropping and clearing only move the first
    // number on). Between two reads that see appends() differ by at most one,
    // entries numbered below latest_write() keep their means.
    std::uint64_t first_number() const { return first_number_; }
    std::uint64_t appends() const { return appends_; }
    // Lowest number the latest append wrote (merged into or added); after
    // clear(), the first number.
    std::uint64_t latest_write() const { return latest_write_; }

    float sum(std::size_t i) const { return sums_[i]; }
    std::uint32_t count(std::size_t i) const { return counts_[i]; }
    // Bytes reserved by the storage.
    std::size_t capacity_bytes() const {
        return (sums_.capacity() + means_.capacity()) * sizeof(float) +
               counts_.capacity() * sizeof(std::uint32_t);
    }

  private:
    static float mean_of(float sum, std::uint32_t count) {
        return count == 0 ? 0.0f : sum / static_cast<float>(count);
    }
    float mean_at(std::size_t i) const { return mean_of(sums_[i], counts_[i]); }

    Ring<float> sums_;
    Ring<std::uint32_t> counts_;
    // sums_[i] / counts_[i], kept up to date by every change so that the means
    // of a long series are one contiguous span, read in place every call.
    SlidingBuffer<float> means_;
    std::uint64_t first_number_ = 0;
    std::uint64_t appends_ = 0;
    std::uint64_t latest_write_ = 0;
};

}  // namespace orvane
