// Loops built twice on x86-64, for AVX2 and for the baseline (SSE2), from one
// body of GCC's generic vectors: each lane goes through the same operations
// in either build, so both give the same floats. The processor's own build
// runs unless the caller asks for the baseline, as the tests do to compare
// the two. Elsewhere (64-bit ARM) there is one build.
#pragma once

namespace sdrdsp_rx {

enum class VectorBuild { Best, Baseline };

// True when the AVX2 build is to run for a caller that asked for build.
inline bool runsAvx2Build(VectorBuild build) {
#if defined(__x86_64__)
    return build == VectorBuild::Best && __builtin_cpu_supports("avx2");
#else
    (void)build;
    return false;
#endif
}

}  // namespace sdrdsp_rx

// Marks the AVX2 build of a loop; only used under defined(__x86_64__).
#define VS_AVX2_BUILD __attribute__((target("avx2")))
