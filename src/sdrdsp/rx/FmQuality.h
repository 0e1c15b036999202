// The broadcast-FM quality record: measures of the tuned station (from the
// multiplex analyser when it runs, else from the station report) and six
// short verdicts a listener can read.
#pragma once

#include "sdrdsp/fm/FmAnalyser.h"
#include "sdrdsp/fm/StationReport.h"
#include "sdrdsp/rx/ReceiverWfmApi.h"

namespace sdrdsp_rx {

// analyser: the analyser's results when it runs in mode 2, else null.
// reliable: the S/N hysteresis kept between calls by the owner.
void fillFmQuality(const sdrdsp_fm::StationReport& report, const sdrdsp_fm::FmAnalyser::Results* analyser,
                   bool analyserOn, bool& reliable, sdrdsp_rx_fm_quality& out);

}  // namespace sdrdsp_rx
