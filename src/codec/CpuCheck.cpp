#include "codec/CpuCheck.h"

namespace iqpush {
namespace {

bool askAvx2() {
#if defined(__x86_64__)
    // GCC's run-time check reads CPUID and, for AVX2, XGETBV: the flag is set
    // only when the operating system saves the AVX registers.
    __builtin_cpu_init();
    const bool knownVendor = __builtin_cpu_is("intel") || __builtin_cpu_is("amd");
    return knownVendor && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// GCC's check for the AVX-512 flags also reads XCR0, for the mask and
// 512-bit register state.
bool askAvx512() {
#if defined(__x86_64__)
    return askAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    return false;
#endif
}

}  // namespace

bool hostHasAvx2() {
    static const bool answer = askAvx2();
    return answer;
}

bool hostHasAvx512() {
    static const bool answer = askAvx512();
    return answer;
}

}  // namespace iqpush
