// The signals of one batch keyed by name, in the order the caller gave them
// (Python dict order, a Kotlin map's iteration order, JavaScript key order, the
// order of the encoded entries). The session checks and stores them in this
// order, so the same call gives the same result on every platform.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

template <typename V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> entries) {
        for (const value_type& e : entries)
            insert_or_assign(e.first, e.second);
    }

    // Entries in caller order where a later entry of an equal name replaces the
    // value of the earlier one and keeps its position (as a dict assignment
    // does). O(n log n), for decoders that may meet many entries.
    static OrderedMap from_entries(std::vector<value_type> entries) {
        OrderedMap out;
        const std::size_t n = entries.size();
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Ties broken by position; std::sort needs no scratch memory (a stable
        // sort would, and silently falls back when it cannot get it).
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int c = entries[a].first.compare(entries[b].first);
            return c < 0 || (c == 0 && a < b);
        });
        // source[i]: for the first entry of a name, the index of the last entry of
        // that name, whose value it takes; n for every later entry of the name.
        std::vector<std::size_t> source(n, n);
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && entries[order[j]].first == entries[order[i]].first)
                ++j;
            source[order[i]] = order[j - 1];
            i = j;
        }
        out.entries_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (source[i] == n) continue;
            out.entries_.emplace_back(std::move(entries[i].first),
                                      std::move(entries[source[i]].second));
        }
        return out;
    }

    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void clear() noexcept { entries_.clear(); }
    void reserve(std::size_t n) { entries_.reserve(n); }

    iterator find(std::string_view key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [key](const value_type& e) { return e.first == key; });
    }
    const_iterator find(std::string_view key) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [key](const value_type& e) { return e.first == key; });
    }
    bool contains(std::string_view key) const { return find(key) != end(); }
    std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

    V& at(std::string_view key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("OrderedMap::at");
        return it->second;
    }
    const V& at(std::string_view key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("OrderedMap::at");
        return it->second;
    }

    // A new name goes to the back.
    V& operator[](std::string_view key) {
        auto it = find(key);
        if (it != end()) return it->second;
        return entries_.emplace_back(std::string(key), V{}).second;
    }
    std::pair<iterator, bool> emplace(std::string key, V value) {
        auto it = find(key);
        if (it != end()) return {it, false};
        entries_.emplace_back(std::move(key), std::move(value));
        return {entries_.end() - 1, true};
    }
    std::pair<iterator, bool> insert_or_assign(std::string key, V value) {
        auto it = find(key);
        if (it != end()) {
            it->second = std::move(value);
            return {it, false};
        }
        entries_.emplace_back(std::move(key), std::move(value));
        return {entries_.end() - 1, true};
    }
    // Removes the entry of that name; the others keep their order.
    std::size_t erase(std::string_view key) {
        auto it = find(key);
        if (it == end()) return 0;
        entries_.erase(it);
        return 1;
    }

  private:
    std::vector<value_type> entries_;
};

}  // namespace orvane
