// Three views of what a session does: the page's "stats" per stream, the
// operator's status line every 30 s and the admin page's snapshot.
#include <algorithm>
#include <cstdio>

#include "server/messages/OutgoingMessages.h"
#include "server/session/Session.h"
#include "server/session/SessionReceiver.h"

namespace sarv {

// Expects queueLock_.
std::string Session::sendStats(int tuner) {
    const TunerStream& stream = streams_[tuner];
    // The engine call below gets no buffer and is made only for its statistics. The packet and
    // byte counts come from the stream instead, which raises them under queueLock_ as packets are
    // taken.
    StreamCounts counts;
    (void)stream.engine->popPacket(nullptr, 0, &counts.stats);
    counts.packets = stream.packets.load();
    counts.bytes = stream.bytes.load();
    return streamStatsMessage(tuner, stream.streamNumber.load(), counts, spectrumBytes(tuner));
}

// Expects queueLock_: the periodic "stats" of every streaming tuner whose
// last one is 5 s old.
bool Session::queueDueStatsLocked(int64_t nowNs, int64_t* nextDueNs) {
    // Stays true for a streaming tuner whose stats are not yet due, because the send loop uses the
    // result to decide whether blocks reach the page.
    bool any = false;
    for (int tuner = 0; tuner < kTuners; ++tuner) {
        TunerStream& stream = streams_[tuner];
        if (!stream.streaming.load()) continue;
        any = true;
        if (nowNs - stream.statsFrom >= kStatsPeriodNs) {
            // Counted from now, not from the missed due time, so a late pass queues one message
            // and no catch-up burst: due at 5 s but served at 7 s, the next comes at 12 s.
            stream.statsFrom = nowNs;
            textQueue_.push_back(sendStats(tuner));  // not held to the queue's limit
        }
        *nextDueNs = std::min(*nextDueNs, stream.statsFrom + kStatsPeriodNs);
    }
    return any;
}

// The hub thread, under the Hub's main lock, once a second; due once in 30 s.
bool Session::statsLine(int64_t nowNs, bool due, std::string* line, double* bps) {
    // The return value says whether the session is active; line and bps are filled only when it is
    // active and the line is due.
    bool active = false, band = false;
    int channels = 0;
    double lost = 0, spectrum = 0;
    double rates[kTuners] = {0, 0};
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        for (int tuner = 0; tuner < kTuners; ++tuner) {
            TunerStream& stream = streams_[tuner];
            iqpush::Stats stats;
            (void)stream.engine->popPacket(nullptr, 0, &stats);
            const uint32_t number = stream.streamNumber.load();
            if (number != stream.lineStream) {
                // A new stream's losses are counted whole.
                stream.lineStream = number;
                stream.lineLost = 0;
            }
            const double total = stats.dropped + stats.missed;
            const bool streaming = stream.streaming.load();
            // The engine's total keeps growing, so the line gets the difference: 100 at the last
            // line and 140 now gives 40.
            if (streaming && due) lost += total - stream.lineLost;
            if (streaming) {
                active = band = true;
                rates[tuner] = stream.rate.load();
            }
            // While a stream runs, the baseline moves only with a due line, so the passes between
            // do not swallow losses. Without a stream it follows the total.
            if (!streaming || due) stream.lineLost = total;
            ChanTap& tap = *taps_[tuner];
            if (tap.anyActive()) {
                double bytes = 0, raw = 0, coded = 0, chanLost = 0;
                tap.addLineStats(due, &bytes, &raw, &coded, &chanLost);
                lost += chanLost;
                channels += tap.activeChannels(nullptr);
                // With no band stream, or one whose receiver reported no rate, the tuner's own
                // rate stands in for the ratio below.
                if (rates[tuner] == 0) rates[tuner] = stream.tunerRate.load();
                active = true;
            }
        }
        for (int tuner = 0; tuner < kTuners; ++tuner) {
            TunerStream& stream = streams_[tuner];
            const double s = static_cast<double>(spectrumBytes(tuner));
            // The baseline moves only when a line is due, so spectrum bytes sent since then keep a
            // session active in the passes between, once a rate is known.
            if (!(s > stream.lineSpectrumBytes)) continue;
            if (rates[tuner] == 0) rates[tuner] = stream.tunerRate.load();
            if (!active && rates[tuner] > 0) active = true;
            if (due) {
                spectrum += s - stream.lineSpectrumBytes;
                stream.lineSpectrumBytes = s;
            }
        }
    }
    const double total = static_cast<double>(binaryBytes_.load());
    // An idle session restarts its interval at each pass, so the first line after a pause is not
    // averaged over the idle time.
    if (!active) {
        retunes_.store(0);
        lineTotal_ = total;
        lineFrom_ = nowNs;
        return false;
    }
    if (!due) return true;
    // The floor of a millisecond keeps the division below finite when two calls carry the same
    // time.
    const double dt = std::max(static_cast<double>(nowNs - lineFrom_) / 1e9, 0.001);
    lineFrom_ = nowNs;
    const double sent = total - lineTotal_;
    lineTotal_ = total;
    const double bitsPerSecond = sent * 8.0 / dt;
    if (bps != nullptr) *bps = bitsPerSecond;
    // Read and cleared in one step, so a retune counted meanwhile falls to the next line.
    const unsigned r = retunes_.exchange(0);

    // Asked after queueLock_ is released; the counted reference keeps the receiver alive through
    // the three calls.
    const std::shared_ptr<SessionReceiver> rx = sharedRx();
    const std::string name = rx ? rx->name() : std::string();
    const std::string tuning = rx ? rx->describeTuning() : std::string();
    const bool inControl = rx && rx->isController(this);

    std::string activity = band ? "band" : "";
    if (channels >= 1) {
        if (!activity.empty()) activity += " + ";
        activity += std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    }
    if (spectrum > 0) activity += activity.empty() ? "spectrum" : " + spectrum";
    char retuneText[40] = "";
    if (r > 0) std::snprintf(retuneText, sizeof retuneText, ", %u %s", r, r == 1 ? "retune" : "retunes");
    // Raw size over sent size, at 4 bytes a sample (two 16-bit values). At 2 MS/s, 30 s make 240
    // MB; with 80 MB sent the ratio is 3.0. Nothing sent gives 0.
    const double ratio = sent > 0 ? (rates[0] + rates[1]) * 4.0 * dt / sent : 0.0;
    char text[640];
    // Text that does not fit the buffer is cut, still terminated.
    std::snprintf(text, sizeof text, "session %u (%s, %s): %s, %s -> %s: %.1f Mbit/s, %.1fx, %.0f samples dropped%s",
                  id_, peerText_.c_str(), inControl ? "in control" : "listening", name.c_str(), tuning.c_str(),
                  activity.c_str(), bitsPerSecond / 1e6, ratio, lost, retuneText);
    if (line != nullptr) *line = text;
    return true;
}

}  // namespace sarv
