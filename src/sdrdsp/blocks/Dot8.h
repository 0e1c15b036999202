// Inner product of two float arrays in eight independent partial sums.
#pragma once

namespace sdrdsp_blocks {

// n is a multiple of 8 (callers pad their taps with zeros). Eight partial
// sums let the compiler keep one vector register per lane, and the fixed
// pairwise reduction makes the result independent of the build's vector width.
inline float dot8(const float* a, const float* b, int n) {
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int m = 0; m < n; m += 8) {
        for (int l = 0; l < 8; ++l) {
            acc[l] += a[m + l] * b[m + l];
        }
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

}  // namespace sdrdsp_blocks
