#include "codec/CpuCheck.h"

namespace iqpush {
namespace {

bool askProcessor() {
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

}  // namespace

bool hostHasAvx2() {
    static const bool answer = askProcessor();
    return answer;
}

}  // namespace iqpush
