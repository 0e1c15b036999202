// The storage of one coded packet: a byte vector whose growth leaves the new
// bytes as the allocator gave them, since the coder writes every byte of a
// packet it keeps and would otherwise clear twice a packet's values first.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace iqpush {

template <typename T>
struct UnclearedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <typename U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    // resize() and the size constructor value-initialise through this:
    // default-initialised, a byte is left as it is.
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

using PacketBuffer = std::vector<uint8_t, UnclearedAllocator<uint8_t>>;

}  // namespace iqpush
