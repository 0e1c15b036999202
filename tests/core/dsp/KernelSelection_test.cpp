// Which kernel set a process runs: the registry the processor test gives,
// the ZOVIZID_FORCE_SIMD names and the override.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/dsp/KernelSet.h"
#include "core/platform/CpuFeatures.h"

namespace zovizid::dsp {
namespace {

// On x86-64: scalar, sse2 and avx2 when usable; elsewhere scalar alone.
TEST(KernelRegistry, FollowsTheHostAnswer) {
    const bool usable = platform::hostHasAvx2();
    std::vector<const KernelSet*> expected{scalarKernels()};
    if (platform::kHasX86Vectors) {
        expected.push_back(sse2Kernels());
    }
    if (usable) {
        expected.push_back(avx2Kernels());
    }
    const auto registry = kernelRegistry();
    EXPECT_EQ(std::vector<const KernelSet*>(registry.begin(), registry.end()), expected);
    EXPECT_EQ(sse2Kernels() != nullptr, platform::kHasX86Vectors);
    EXPECT_EQ(avx2Kernels() != nullptr, usable);
    EXPECT_TRUE(platform::kHasX86Vectors || !usable) << "AVX2 off x86-64";
    for (const KernelSet* set : registry) {
        SCOPED_TRACE(set->name);
        for (auto unpack : set->unpack) {
            EXPECT_NE(unpack, nullptr);
        }
        EXPECT_TRUE(set->iqCorrect && set->firDecimate && set->powerSum && set->dcBlock && set->dcSubtract &&
                    set->mixQuarter && set->mixTable && set->narrow && set->firDecimateKept);
    }
}

// ---- the choice by name -------------------------------------------------------------

// Stand-ins with the real names: the choice reads nothing but names, and
// they let one machine look like one with and one without AVX2.
constexpr KernelSet kScalar{"scalar", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr KernelSet kSse2{"sse2", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr KernelSet kAvx2{"avx2", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const KernelSet* const kWithAvx2[] = {&kScalar, &kSse2, &kAvx2};
const KernelSet* const kWithoutAvx2[] = {&kScalar, &kSse2};
const KernelSet* const kScalarOnly[] = {&kScalar};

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

// Off x86-64 the scalar set is the only set: every name still parses, and
// any name but "scalar" gets it with the message for the best table.
TEST(KernelChoice, NamesWhereScalarIsTheOnlySet) {
    for (const char* name : {"sse2", "avx2", "avx512", "neon"}) {
        const char* message = "stale";
        EXPECT_STREQ(chooseKernelSet(kScalarOnly, name, &message)->name, "scalar") << name;
        EXPECT_STREQ(message, kBestText) << name;
    }
    for (const char* name : {static_cast<const char*>(nullptr), "", "scalar"}) {
        const char* message = "stale";
        EXPECT_STREQ(chooseKernelSet(kScalarOnly, name, &message)->name, "scalar");
        EXPECT_EQ(message, nullptr);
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
    const KernelSet* best = kernelRegistry().back();
    setKernelOverride(best);
    EXPECT_EQ(kernels(), best);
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
