// The converted values a Runner has not yet cut into packets. Its storage
// only grows, and values are written in place (extend), so that a pass
// neither clears nor copies them more than the ring's copy in: a vector's
// insert or resize would do one or the other each time.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace iqpush {

template <typename T>
class ValueBuffer {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return storage_.get(); }
    T* data() { return storage_.get(); }
    void clear() { size_ = 0; }

    // Room for n more values at the end, counted as held: the caller writes
    // all of them.
    T* extend(size_t n) {
        if (size_ + n > capacity_) {
            size_t capacity = capacity_ == 0 ? 1024 : capacity_;
            while (capacity < size_ + n) capacity *= 2;
            std::unique_ptr<T[]> bigger(new T[capacity]);  // default-initialised
            if (size_ > 0) std::memcpy(bigger.get(), storage_.get(), size_ * sizeof(T));
            storage_ = std::move(bigger);
            capacity_ = capacity;
        }
        T* at = storage_.get() + size_;
        size_ += n;
        return at;
    }

    // Drops the first n values; the rest move to the front.
    void dropFront(size_t n) {
        if (n >= size_) {
            size_ = 0;
            return;
        }
        std::memmove(storage_.get(), storage_.get() + n, (size_ - n) * sizeof(T));
        size_ -= n;
    }

private:
    std::unique_ptr<T[]> storage_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace iqpush
