// What the broadcast-FM engine tests read from an engine: the receiver behind
// the handle, the station report as the decoder's own record, and a value of
// the FM quality record's numeric head at its byte offset.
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

template <typename T>
T headAt(const sdrdsp_rx_fm_quality& q, std::size_t offset) {
    T v;
    std::memcpy(&v, q.head + offset, sizeof v);
    return v;
}

}  // namespace rx_test
