// The block work arrays grow to the largest block seen and never shrink, so
// that nothing is allocated per block once the stream runs.
#pragma once

#include <cstddef>
#include <vector>

namespace sdrdsp_rx {

inline void grow(std::vector<float>& v, std::size_t n) {
    if (v.size() < n) {
        v.resize(n);
    }
}

}  // namespace sdrdsp_rx
