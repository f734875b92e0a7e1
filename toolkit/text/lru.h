// A least-recently-used map: every cache of the text code is one of these, holding at most
// 1000 entries unless a smaller limit is given.
//
//   detail::lru<uint64_t, Path> cache;
//   if (auto* v = cache.Get(key)) use(*v); else cache.Put(key, Build());
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace vetra::text::detail {

template <typename K, typename V, typename Hash = std::hash<K>>
class lru {
 public:
  static constexpr size_t kMaxSize = 1000;

  explicit lru(size_t maxSize = kMaxSize) : max_(maxSize) {}
  lru(const lru&) = delete;
  lru& operator=(const lru&) = delete;

  // The value under key, made the most recent; nullptr when absent. The pointer stays valid
  // until the entry is evicted or replaced.
  V* Get(const K& key) {
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // Adds the value as the most recent entry, replacing one under the same key, and drops the
  // least recent entry when the map grows past its limit. Returns the stored value.
  V& Put(const K& key, V value) {
    if (auto it = map_.find(key); it != map_.end()) {
      order_.erase(it->second);
      map_.erase(it);
    }
    order_.emplace_front(key, std::move(value));
    map_.emplace(order_.front().first, order_.begin());
    if (map_.size() > max_) {
      map_.erase(order_.back().first);
      if (onEvict_) onEvict_(std::move(order_.back().second));
      order_.pop_back();
    }
    return order_.front().second;
  }

  size_t Len() const { return map_.size(); }
  // Drops the least recent entry (through the eviction callback, as the limit does); nothing
  // when empty.
  void DropOldest() {
    if (order_.empty()) return;
    map_.erase(order_.back().first);
    if (onEvict_) onEvict_(std::move(order_.back().second));
    order_.pop_back();
  }
  // Called with each value the limit pushes out.
  void OnEvict(std::function<void(V&&)> f) { onEvict_ = std::move(f); }
  void Clear() {
    map_.clear();
    order_.clear();
  }

 private:
  size_t max_;
  std::function<void(V&&)> onEvict_;
  std::list<std::pair<K, V>> order_;
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator, Hash> map_;
};

}  // namespace vetra::text::detail
