// The check that a driver's run ends with its uninit: no block of the run
// reaches the sink after the uninit has returned. A rig gives it
// device->init() and device->uninit() (the calls that begin and end the run),
// startStreaming() and stopStreaming() (the stream thread), a sink with
// waitFor, holdNextCommit, waitCommitHeld, releaseCommit and count (the
// RecordingSink), and a log with watch (a CaptureSink the driver logs into at
// level 1).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "zovizid_api.h"

namespace zovizid::device::test {

// Found as a fault in the RTL-SDR, Airspy and HF+ streams, and in the ZUD
// driver template's (every RSP model, both RSPduo tuners): the check that a
// block belongs to the current run and its commit were two steps, so a block
// of the run could reach the sink after the uninit that ended the run had
// returned. The stream thread is held on its way into the sink with a block
// of the run; the uninit then either returns (the fault: the block reaches
// the sink after it) or says in the log that it waits for that block. Only
// then is the block let go.
// ended: what the uninit answers (an RSPduo master leaving the stream to its
// slave answers zovizid_api_StopPending).
template <typename Rig>
void checkNoBlockOfARunReachesTheSinkAfterItsUninit(Rig& rig, zovizid_api_ErrT ended = zovizid_api_Success) {
    rig.startStreaming();
    ASSERT_EQ(rig.device->init(), zovizid_api_Success);
    ASSERT_TRUE(rig.sink.waitFor(1));
    std::mutex mutex;
    std::condition_variable changed;
    bool uninitWaits = false;
    bool uninitReturned = false;
    rig.log.watch([&](const std::string& line) {
        if (line.find("waiting for the block being delivered") == std::string::npos) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            uninitWaits = true;
        }
        changed.notify_all();
    });
    rig.sink.holdNextCommit();
    ASSERT_TRUE(rig.sink.waitCommitHeld());
    const size_t before = rig.sink.count();
    std::thread uninit([&] {
        EXPECT_EQ(rig.device->uninit(), ended);
        {
            std::lock_guard<std::mutex> lock(mutex);
            uninitReturned = true;
        }
        changed.notify_all();
    });
    bool returnedFirst = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return uninitWaits || uninitReturned; });
        returnedFirst = uninitReturned;
    }
    rig.sink.releaseCommit();
    uninit.join();
    rig.log.watch({});
    EXPECT_FALSE(returnedFirst) << "uninit returned while a block of its run was on its way to the sink";
    rig.stopStreaming();
    EXPECT_EQ(rig.sink.count(), before + 1) << "the held block, and nothing after the uninit";
}

}  // namespace zovizid::device::test
