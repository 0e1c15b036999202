/*
 * Builds an ordered list of the kernel sets this machine can run, picks one by name, and publishes
 * it as the process-wide current set. The list runs from scalar to best, and the default choice
 * relies on that order. An installed override is looked up first, then the cached choice; the
 * environment is read only when both are null.
 */
#include "core/dsp/KernelSet.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dsp/KernelsAvx2.h"
#include "core/platform/CpuFeatures.h"

namespace zovizid::dsp {

namespace {

constexpr const char* kAvx512Message = "ZOVIZID_FORCE_SIMD=avx512 not available, using avx2";
constexpr const char* kSse2Message = "ZOVIZID_FORCE_SIMD variant not available, using sse2";
constexpr const char* kBestMessage = "ZOVIZID_FORCE_SIMD variant not available, using the best supported table";

std::vector<const KernelSet*> buildRegistry() {
    std::vector<const KernelSet*> registry{scalarKernels()};
    // A set for wider vector units would go after avx2 and be the best by
    // being last.
    for (const KernelSet* (*candidate)() : {sse2Kernels, avx2Kernels}) {
        // A candidate returns null where its set cannot run, so the registry holds only usable,
        // non-null sets.
        if (const KernelSet* set = candidate()) {
            registry.push_back(set);
        }
    }
    return registry;
}

const KernelSet* findIn(std::span<const KernelSet* const> registry, const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const KernelSet* set : registry) {
        if (std::strcmp(set->name, name) == 0) {
            return set;
        }
    }
    return nullptr;
}

// Stream threads read these on every block; first callers may race to make
// the choice, but they all arrive at the same set.
std::atomic<const KernelSet*> chosenSet{nullptr};
std::atomic<const KernelSet*> overrideSet{nullptr};

}  // namespace

// The processor check comes first because the table's kernels hold AVX2 instructions, which would
// fault on a processor without them.
const KernelSet* avx2Kernels() {
    return platform::hostHasAvx2() ? avx2KernelTable() : nullptr;
}

std::span<const KernelSet* const> kernelRegistry() {
    // Built once, on the first call; the language makes concurrent first callers wait for it. The
    // returned span stays valid because the vector is never changed afterwards.
    static const std::vector<const KernelSet*> registry = buildRegistry();
    return registry;
}

const KernelSet* findKernelSet(const char* name) { return findIn(kernelRegistry(), name); }

const KernelSet* chooseKernelSet(std::span<const KernelSet* const> registry, const char* name,
                                 const char** message) {
    if (message != nullptr) {
        *message = nullptr;
    }
    // Needs a non-empty registry; buildRegistry ensures that by starting with the scalar set.
    const KernelSet* best = registry.back();
    if (name == nullptr || name[0] == '\0') {
        return best;
    }
    if (const KernelSet* exact = findIn(registry, name)) {
        return exact;
    }
    const bool avx512 = std::strcmp(name, "avx512") == 0;
    if (avx512) {
        if (const KernelSet* avx2 = findIn(registry, "avx2")) {
            if (message != nullptr) {
                *message = kAvx512Message;
            }
            return avx2;
        }
    }
    // Steps down one level at a time: "avx512" with only scalar and sse2 registered misses avx2
    // above and gets sse2 here. An unknown name such as "foo" skips both steps and gets the best
    // set.
    if (avx512 || std::strcmp(name, "avx2") == 0) {
        if (const KernelSet* sse2 = findIn(registry, "sse2")) {
            if (message != nullptr) {
                *message = kSse2Message;
            }
            return sse2;
        }
    }
    if (message != nullptr) {
        *message = kBestMessage;
    }
    return best;
}

const KernelSet* chooseKernelSet(const char* name, const char** message) {
    return chooseKernelSet(kernelRegistry(), name, message);
}

const KernelSet* kernels() {
    if (const KernelSet* set = overrideSet.load(std::memory_order_acquire)) {
        return set;
    }
    if (const KernelSet* set = chosenSet.load(std::memory_order_acquire)) {
        return set;
    }
    const KernelSet* set = chooseKernelSet(std::getenv("ZOVIZID_FORCE_SIMD"), nullptr);
    chosenSet.store(set, std::memory_order_release);
    return set;
}

// Leaves chosenSet alone, so passing null brings back the earlier choice. Pointers already
// obtained from kernels() are unaffected.
void setKernelOverride(const KernelSet* set) { overrideSet.store(set, std::memory_order_release); }

}  // namespace zovizid::dsp
