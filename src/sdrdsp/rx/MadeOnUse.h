// A member that is built the first time it is reached: the engine's parts
// for demodulation (the broadcast-FM decoders, the noise reducer) take
// hundreds of kilobytes that an engine kept for its spectrum alone never
// touches. Reached under the lock that guards the member it stands for.
#pragma once

#include <memory>

namespace sdrdsp_rx {

template <typename T>
class MadeOnUse {
public:
    T& operator*() { return get(); }
    T* operator->() { return &get(); }
    bool made() const { return value_ != nullptr; }

private:
    T& get() {
        if (value_ == nullptr) {
            value_ = std::make_unique<T>();
        }
        return *value_;
    }

    std::unique_ptr<T> value_;
};

}  // namespace sdrdsp_rx
