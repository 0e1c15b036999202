// Which kernel set a process runs: the processor test, the registry, the
// ZOVIZID_FORCE_SIMD names and the override.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/dsp/CpuFeatures.h"
#include "core/dsp/KernelSet.h"

namespace zovizid::dsp {
namespace {

// ---- the processor test -------------------------------------------------------------

class FakeCpu final : public CpuProbe {
public:
    const char* vendor = "GenuineIntel";
    std::uint32_t maxLeaf = 0x16;
    bool osxsave = true;
    std::uint64_t xcr0 = 0x7;
    bool avx2 = true;
    mutable bool xgetbvCalled = false;

    CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t) const override {
        CpuidRegisters r;
        if (leaf == 0) {
            r.eax = maxLeaf;
            std::memcpy(&r.ebx, vendor, 4);
            std::memcpy(&r.edx, vendor + 4, 4);
            std::memcpy(&r.ecx, vendor + 8, 4);
        } else if (leaf == 1) {
            r.ecx = (osxsave ? 1u << 27 : 0u) | (1u << 28);  // AVX flag set either way
        } else if (leaf == 7) {
            r.ebx = avx2 ? 1u << 5 : 0u;
        }
        return r;
    }
    std::uint64_t xgetbv(std::uint32_t) const override {
        xgetbvCalled = true;
        EXPECT_TRUE(osxsave) << "XGETBV faults without OSXSAVE";
        return xcr0;
    }
};

TEST(CpuFeatures, Avx2NeedsVendorOsSupportAndTheFlag) {
    struct Case {
        const char* what;
        const char* vendor;
        std::uint32_t maxLeaf;
        bool osxsave;
        std::uint64_t xcr0;
        bool avx2;
        bool usable;
    };
    const Case cases[] = {
        {"intel with everything", "GenuineIntel", 0x16, true, 0x7, true, true},
        {"amd with everything", "AuthenticAMD", 0x10, true, 0xE7, true, true},
        {"other vendor reporting avx2", "HygonGenuine", 0x16, true, 0x7, true, false},
        {"leaf 7 missing", "GenuineIntel", 6, true, 0x7, true, false},
        {"os does not save state", "GenuineIntel", 0x16, false, 0x7, true, false},
        {"avx state not enabled", "GenuineIntel", 0x16, true, 0x3, true, false},
        {"sse state not enabled", "AuthenticAMD", 0x16, true, 0x5, true, false},
        {"no avx2 flag", "GenuineIntel", 0x16, true, 0x7, false, false},
    };
    for (const Case& c : cases) {
        FakeCpu cpu;
        cpu.vendor = c.vendor;
        cpu.maxLeaf = c.maxLeaf;
        cpu.osxsave = c.osxsave;
        cpu.xcr0 = c.xcr0;
        cpu.avx2 = c.avx2;
        EXPECT_EQ(avx2Usable(cpu), c.usable) << c.what;
    }
}

TEST(CpuFeatures, RegistryFollowsTheHostAnswer) {
    const bool usable = avx2Usable(hostCpu());
    const auto registry = kernelRegistry();
    ASSERT_EQ(registry.size(), usable ? 3u : 2u);
    EXPECT_EQ(registry[0], scalarKernels());
    EXPECT_EQ(registry[1], sse2Kernels());
    EXPECT_EQ(avx2Kernels() != nullptr, usable);
    if (usable) {
        EXPECT_EQ(registry[2], avx2Kernels());
    }
    for (const KernelSet* set : registry) {
        SCOPED_TRACE(set->name);
        for (auto unpack : set->unpack) {
            EXPECT_NE(unpack, nullptr);
        }
        EXPECT_TRUE(set->iqCorrect && set->firDecimate && set->powerSum && set->dcBlock && set->dcSubtract &&
                    set->mixQuarter && set->mixTable && set->narrow);
    }
}

// ---- the choice by name -------------------------------------------------------------

// Stand-ins with the real names: the choice reads nothing but names, and
// they let one machine look like one with and one without AVX2.
constexpr KernelSet kScalar{"scalar", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr KernelSet kSse2{"sse2", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr KernelSet kAvx2{"avx2", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const KernelSet* const kWithAvx2[] = {&kScalar, &kSse2, &kAvx2};
const KernelSet* const kWithoutAvx2[] = {&kScalar, &kSse2};

constexpr const char* kAvx512Text = "ZOVIZID_FORCE_SIMD=avx512 not available, using avx2";
constexpr const char* kSse2Text = "ZOVIZID_FORCE_SIMD variant not available, using sse2";
constexpr const char* kBestText = "ZOVIZID_FORCE_SIMD variant not available, using the best supported table";

TEST(KernelChoice, NamesOnMachinesWithAndWithoutAvx2) {
    struct Case {
        const char* name;
        const char* withSet;
        const char* withMessage;
        const char* withoutSet;
        const char* withoutMessage;
    };
    const Case cases[] = {
        {nullptr, "avx2", nullptr, "sse2", nullptr},
        {"", "avx2", nullptr, "sse2", nullptr},
        {"scalar", "scalar", nullptr, "scalar", nullptr},
        {"sse2", "sse2", nullptr, "sse2", nullptr},
        {"avx2", "avx2", nullptr, "sse2", kSse2Text},
        {"avx512", "avx2", kAvx512Text, "sse2", kSse2Text},
        {"AVX2", "avx2", kBestText, "sse2", kBestText},
        {" avx2", "avx2", kBestText, "sse2", kBestText},
        {"avx2 ", "avx2", kBestText, "sse2", kBestText},
        {"Scalar", "avx2", kBestText, "sse2", kBestText},
        {"neon", "avx2", kBestText, "sse2", kBestText},
    };
    for (const Case& c : cases) {
        const std::string label = c.name == nullptr ? "(unset)" : "'" + std::string(c.name) + "'";
        const char* message = "stale";
        const KernelSet* with = chooseKernelSet(kWithAvx2, c.name, &message);
        EXPECT_STREQ(with->name, c.withSet) << label;
        EXPECT_STREQ(message, c.withMessage) << label;
        message = "stale";
        const KernelSet* without = chooseKernelSet(kWithoutAvx2, c.name, &message);
        EXPECT_STREQ(without->name, c.withoutSet) << label;
        EXPECT_STREQ(message, c.withoutMessage) << label;
        // Without a place for the message the choice is the same.
        EXPECT_EQ(chooseKernelSet(kWithAvx2, c.name, nullptr), with) << label;
    }
}

TEST(KernelChoice, FindTakesOnlyExactRegistryNames) {
    EXPECT_EQ(findKernelSet("scalar"), scalarKernels());
    EXPECT_EQ(findKernelSet("sse2"), sse2Kernels());
    EXPECT_EQ(findKernelSet("avx2"), avx2Kernels());
    EXPECT_EQ(findKernelSet("avx512"), nullptr);
    EXPECT_EQ(findKernelSet(nullptr), nullptr);
    EXPECT_EQ(findKernelSet("sse"), nullptr);
    EXPECT_EQ(findKernelSet("scalar "), nullptr);
}

TEST(KernelChoice, OverrideReplacesTheEnvironmentsChoice) {
    const KernelSet* fromEnvironment = chooseKernelSet(std::getenv("ZOVIZID_FORCE_SIMD"), nullptr);
    setKernelOverride(scalarKernels());
    EXPECT_EQ(kernels(), scalarKernels());
    setKernelOverride(sse2Kernels());
    EXPECT_EQ(kernels(), sse2Kernels());
    setKernelOverride(nullptr);
    EXPECT_EQ(kernels(), fromEnvironment);
}

// ZOVIZID_FORCE_SIMD is read once, at the first kernels() call of a process:
// each value runs in a fresh process, which also changes the variable after
// that first call to show the change has no effect.
[[noreturn]] void chooseInFreshProcess(const char* value) {
    if (value == nullptr) {
        unsetenv("ZOVIZID_FORCE_SIMD");
    } else {
        setenv("ZOVIZID_FORCE_SIMD", value, 1);
    }
    const KernelSet* first = kernels();
    setenv("ZOVIZID_FORCE_SIMD", "scalar", 1);
    const KernelSet* second = kernels();
    if (second != first) {
        std::_Exit(99);
    }
    const auto registry = kernelRegistry();
    for (std::size_t k = 0; k < registry.size(); ++k) {
        if (registry[k] == first) {
            std::_Exit(static_cast<int>(10 + k));
        }
    }
    std::_Exit(98);
}

TEST(KernelChoice, EnvironmentIsReadOnceAtFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* values[] = {nullptr, "", "scalar", "sse2", "avx2", "avx512", "AVX2", " avx2", "mmx"};
    const auto registry = kernelRegistry();
    for (const char* value : values) {
        const KernelSet* expected = chooseKernelSet(value, nullptr);
        int index = 0;
        while (registry[index] != expected) {
            ++index;
        }
        EXPECT_EXIT(chooseInFreshProcess(value), testing::ExitedWithCode(10 + index), "")
            << (value == nullptr ? "(unset)" : value);
    }
}

// Stream threads of several receivers may make the first call at once; they
// all get the same set (and, under ThreadSanitizer, race on nothing).
[[noreturn]] void firstUseFromManyThreads() {
    unsetenv("ZOVIZID_FORCE_SIMD");
    constexpr int kThreads = 8;
    const KernelSet* seen[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&seen, t] {
            seen[t] = kernels();
            if (kernelRegistry().back() != seen[t]) {
                seen[t] = nullptr;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const KernelSet* set : seen) {
        if (set == nullptr || set != seen[0]) {
            std::_Exit(1);
        }
    }
    std::_Exit(0);
}

TEST(KernelChoice, ConcurrentFirstUseAgrees) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstUseFromManyThreads(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zovizid::dsp
