// What the broadcast-FM engine tests read from an engine: the receiver behind
// the handle, and the station report as the decoder's own record.
#pragma once

#include "sdrdsp/rx/Receiver.h"
#include "sdrdsp/rx/ReceiverApi.h"
#include "sdrdsp/rx/ReceiverWfmApi.h"

#include <gtest/gtest.h>

#include <cstring>

namespace rx_test {

inline sdrdsp_rx::Receiver& engineOf(sdrdsp_rx_engine* rx) { return *reinterpret_cast<sdrdsp_rx::Receiver*>(rx); }

inline sdrdsp_fm::StationReport report(sdrdsp_rx_engine* rx) {
    sdrdsp_rx_station_report raw;
    EXPECT_EQ(sdrdsp_rx_get_station_report(rx, &raw), 0);
    sdrdsp_fm::StationReport r;
    std::memcpy(&r, &raw, sizeof r);
    return r;
}

}  // namespace rx_test
