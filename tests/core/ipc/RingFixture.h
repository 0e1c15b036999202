// One channel's ring objects as the service makes them: the region and the
// free/filled semaphores with the channel table's counts, and the ring over them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/CaptureSink.h"
#include "core/ipc/ChannelTable.h"
#include "core/platform/Logger.h"
#include "core/platform/web_shm/Region.h"
#include "core/platform/web_shm/Semaphore.h"
#include "support/Eventually.h"

namespace vs_test {

template <typename Ring, typename Slot>
class RingFixture : public ::testing::Test {
protected:
    RingFixture(std::size_t channel, std::string regionName)
        : channel_(channel), regionName_(std::move(regionName)) {}

    void SetUp() override {
        namespace shm = zovizid::platform::web_shm;
        const zovizid::ipc::ChannelSpec& spec = zovizid::ipc::kChannelSpecs[channel_];
        region = shm::create(regionName_, spec.regionBytes, nullptr);
        ASSERT_NE(nullptr, region);
        freeSlots = shm::Semaphore::createLocal(spec.semInitial, spec.semMaximum);
        filledSlots = shm::Semaphore::createLocal(spec.rsemInitial, spec.rsemMaximum);
        ring = std::make_unique<Ring>(region->data(), freeSlots.get(), filledSlots.get(), &logger);
    }

    Slot* slot(std::uint32_t index) { return static_cast<Slot*>(region->data()) + index; }

    // Whether a producer sleeps on the free-slot semaphore (within a generous
    // bound: nothing signals it).
    bool awaitFreeSlotWaiter() {
        auto* object = static_cast<zovizid::platform::web_shm::SemaphoreObject*>(freeSlots->address());
        return eventually([object] { return std::atomic_ref<std::uint32_t>(object->waiters).load() > 0; });
    }

    vs_test::CaptureSink sink;
    zovizid::platform::Logger logger{&sink, "devIdx0: rsp", 1};
    std::unique_ptr<zovizid::platform::web_shm::Mapping> region;
    std::unique_ptr<zovizid::platform::web_shm::Semaphore> freeSlots;
    std::unique_ptr<zovizid::platform::web_shm::Semaphore> filledSlots;
    std::unique_ptr<Ring> ring;

private:
    std::size_t channel_;
    std::string regionName_;
};

}  // namespace vs_test
