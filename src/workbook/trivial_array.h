// TrivialArray: a growing array of trivially copyable records, kept in one
// malloc block that grows by realloc, so that a large one grows in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "platform/platform.h"

namespace gridspill {

// What std::vector does for the records a sheet stores, but grown by
// realloc: glibc moves a block of mapped pages to a larger mapping (mremap)
// instead of copying it, and the old block's pages are never touched again.
// Measured on a sheet of 10M cells: the copies of the cells and the page
// faults of the blocks left behind were about 3 % of the reading's time.
// Elements past size() are uninitialised.
template <class T>
class TrivialArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  TrivialArray() = default;
  TrivialArray(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  TrivialArray(const TrivialArray& other) { assign(other.begin(), other.end()); }
  TrivialArray(TrivialArray&& other) noexcept { take(other); }
  TrivialArray& operator=(const TrivialArray& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  TrivialArray& operator=(TrivialArray&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      take(other);
    }
    return *this;
  }
  TrivialArray& operator=(std::initializer_list<T> items) {
    assign(items.begin(), items.end());
    return *this;
  }
  ~TrivialArray() { std::free(data_); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  // Room for `count` records in all; never shrinks.
  void reserve(size_t count) {
    if (count <= capacity_) return;
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* grown = std::realloc(data_, count * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = count;
  }

  // `item` may be a record of this array: it is copied before a growth, which
  // may move the records.
  T& push_back(const T& item) {
    if (size_ == capacity_) {
      const T kept = item;
      reserve(grown_capacity(size_ + 1));
      data_[size_] = kept;
    } else {
      data_[size_] = item;
    }
    return data_[size_++];
  }
  T& emplace_back(const T& item) { return push_back(item); }
  T& emplace_back() { return push_back(T{}); }

  // Appends [first, last), which must not lie in this array.
  void append(const T* first, const T* last) {
    const size_t count = static_cast<size_t>(last - first);
    if (capacity_ - size_ < count) reserve(grown_capacity(size_ + count));
    if (count > 0) std::memcpy(data_ + size_, first, count * sizeof(T));
    size_ += count;
  }

  // Shrinks to `count` records, or grows with value-initialised ones.
  void resize(size_t count) {
    reserve(count);
    for (size_t i = size_; i < count; ++i) data_[i] = T{};
    size_ = count;
  }
  // Backs the room for the next `count` records (as far as the capacity goes)
  // with memory at once, where each page would otherwise fault as the records
  // reach it: a hint, which changes no record.
  void populate(size_t count) {
    const size_t room = capacity_ - size_;
    if (count > room) count = room;
    if (count > 0) (void)platform::populate_pages(data_ + size_, count * sizeof(T));
  }

  void clear() { size_ = 0; }
  // Gives the memory back.
  void release() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  size_t grown_capacity(size_t needed) const {
    size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    return doubled > needed ? doubled : needed;
  }
  void assign(const T* first, const T* last) {
    clear();
    append(first, last);
  }
  void take(TrivialArray& other) {
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace gridspill
