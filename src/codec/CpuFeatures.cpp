#include "codec/CpuFeatures.h"

namespace iqpush {

bool hasAvx2() {
    // A function-local static is initialised exactly once, even when several
    // engines start coding at the same time.
    static const bool answer = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return answer;
}

}  // namespace iqpush
