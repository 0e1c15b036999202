// The broadcast-FM quality record: measures of the tuned station (from the
// multiplex analyser when it runs, else from the station report) and six
// short verdicts a listener can read.
#pragma once

#include "sdrdsp/fm/FmAnalyser.h"
#include "sdrdsp/fm/StationReport.h"
#include "sdrdsp/rx/ReceiverWfmApi.h"

#include <cstdint>

namespace sdrdsp_rx {

// What the record copies from the multiplex analyser.
struct AnalyserMeasures {
    sdrdsp_fm::FmAnalyser::Results results;
    std::int32_t resyncCount = 0;
    double discriminatorRateHz = 0.0;
};

// analyser: the analyser's measures when it runs in mode 2, else null.
// reliable: the S/N hysteresis kept between calls by the owner.
void fillFmQuality(const sdrdsp_fm::StationReport& report, const AnalyserMeasures* analyser, bool analyserOn,
                   bool& reliable, sdrdsp_rx_fm_quality& out);

}  // namespace sdrdsp_rx
