// The statistics snapshot of one codec engine.
#pragma once

namespace iqpush {

struct Stats {
    double packets = 0;       // packets queued since begin
    double rawBytes = 0;      // 4 bytes per frame of every queued packet
    double bytes = 0;         // coded bytes queued
    double missed = 0;        // input frames refused by a full ring
    double dropped = 0;       // frames of coded packets not queued
    double clipped = 0;       // frames clipped in conversion
    double cpu = 0;           // processing time, percent of real time
    double queuedBytes = 0;
    double sampleRate = 0;    // output rate, Hz
    double startMs = 0;       // ms since the Unix epoch
    double levelDb = 0;
    double packetFrames = 0;
    double minMargin = 0;     // dB, 0 = lossless
    double shifted = 0;
    double shift = 0;
    double snrDb = 0;
    double failed = 0;
    double lossy = 0;
    double zeroBits = 0;      // -1 unknown
    double preShift = 0;
};

}  // namespace iqpush
