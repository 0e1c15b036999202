// A background visit's end: every 50 ms of signal the decoder describes its
// station, and the visit ends once the station is known well enough, or
// shows no RDS, no PI or too large an offset. RadioText is assembled across
// visits, since a short visit rarely hears all of it.
#include "sdrdsp/fm/BgChannels.h"

#include "sdrdsp/fm/RdsCharset.h"
#include "sdrdsp/fm/RdsDecoder.h"
#include "sdrdsp/fm/StationReport.h"
#include "sdrdsp/fm/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sdrdsp_fm {

namespace {

// Decides how long a decoder stays on a station and what the visit leaves behind. decodeBlock
// calls reportVisit about every 50 ms of dwell; it latches what was seen, merges the RadioText
// received so far into the candidate and weighs the end conditions. Once one holds, endVisit
// writes the summary and texts, stamps the time and releases the decoder. The assembly consists of
// rtChars, rtMask, rtLength and the two item ranges; a character counts only if its mask bit is
// set.
constexpr int kRtChars = 64;
constexpr std::int32_t kRtPlusAid = 0x4BD7;
// Twice the group number, plus one for version B: 2A is 4 and 2B is 5.
constexpr int kGroup2A = 4;
constexpr int kGroup2B = 5;

bool rtPlusAnnounced(const StationReport& r) {
    // Clamped because the count serves as the end of the range searched.
    const int n = std::clamp(r.odaCount, 0, 8);
    return std::any_of(r.odaAid, r.odaAid + n, [](std::int32_t aid) { return aid == kRtPlusAid; });
}

// The characters as UTF-8, without trailing NUL, space and carriage return.
std::string rdsText(const char* chars, int count) {
    while (count > 0 && (chars[count - 1] == '\0' || chars[count - 1] == ' ' || chars[count - 1] == '\r')) {
        --count;
    }
    return rdsToUtf8(chars, count);
}

void putIfEmpty(char (&field)[196], const std::string& text) {
    if (field[0] == '\0') {
        // At most 195 bytes, which leaves room for the terminator.
        std::snprintf(field, sizeof field, "%.195s", text.c_str());
    }
}

}  // namespace

void BgChannels::reportVisit(Candidate& c) {
    StationReport r{};
    c.decoder->describeStation(r);
    // Latched, so a pilot or RDS seen at one check still counts if it is gone at the visit's end.
    if (r.pilotPresent || r.pilotLocked) {
        c.pilotLatch = 1;
    }
    if (r.rdsSynced) {
        c.rdsLatch = 1;
    }
    // The offset is not judged during the first 0.3 s.
    const bool offsetBad = c.dwellSeconds >= 0.3 && std::fabs(r.offsetHz) > 40000.0f;
    const RdsDecoder* best = c.decoder->rds().bestDecoderPtr();
    // Has to come before the completeness test below, so that characters from this check count.
    if (best != nullptr && r.pi >= 0) {
        mergeRadioText(c, *best, r.pi);
    }
    const bool textsReady = assemblyComplete(c) || (best != nullptr && best->rtIsComplete());
    c.rtComplete = textsReady ? 1 : 0;
    // Announced RadioText Plus keeps the texts missing until a title or an artist is there.
    const bool textsMissing =
        !textsReady || (rtPlusAnnounced(r) && r.rtPlusTitle[0] == '\0' && r.rtPlusArtist[0] == '\0');
    // A text counts as fresh for 45 s of signal; a negative textTime means there is none.
    const bool stale = c.textTime < 0 || static_cast<double>(sampleClock_ - c.textTime) >= 45.0 * applied_.rate;
    const bool rtGroups = r.groupCounts[kGroup2A] > 0 || r.groupCounts[kGroup2B] > 0;
    const double dwell = c.dwellSeconds;
    const bool noRds = !c.rdsLatch && dwell >= 1.0;

    bool ends = false;
    if (offsetBad || noRds) {
        ends = true;
    } else if (r.pi < 0) {
        ends = dwell >= 2.5;
    } else {
        ends = dwell >= applied_.scan.dwellSeconds;
        const bool bandVisit = !c.listed && applied_.bandEnabled;
        // Only a band visit with a station name is prolonged. With dwellSeconds 3 and
        // textWaitSeconds 10, it goes on to 10 s while RadioText groups arrive but the text is
        // incomplete and the stored one is stale.
        if (ends && bandVisit && r.ps[0] != '\0' && textsMissing && rtGroups && stale) {
            ends = dwell >= applied_.band.textWaitSeconds;
        }
    }
    if (ends) {
        // Handed over through the summary: endVisit reads it before clearing the rest.
        c.summary.offsetBad = offsetBad ? 1 : 0;
        endVisit(c, r, best, textsReady);
    }
}

void BgChannels::endVisit(Candidate& c, const StationReport& report, const RdsDecoder* best, bool textsReady) {
    // A copy, because the RadioText Plus fields may be filled in below.
    StationReport r = report;
    // Both values come from the old summary and must be read before it is reset.
    const std::int32_t previousPi = c.hasReport ? c.summary.pi : -1;
    const std::int32_t offsetBad = c.summary.offsetBad;
    VisitSummary& s = c.summary;
    s = VisitSummary{};
    const double mean = c.powerCount > 0.0 ? c.powerSum / c.powerCount : 1e-20;
    s.powerDb = static_cast<float>(10.0 * std::log10(std::max(mean, 1e-20)));
    s.pi = r.pi;
    s.offsetHz = r.offsetHz;
    s.offsetBad = offsetBad;
    s.pilotSeen = c.pilotLatch;
    s.rdsSeen = c.rdsLatch;
    s.blockErrorPercent = r.blockErrorPercent;
    s.snrValid = r.snrValid;
    s.snrDb = r.snrDb;
    s.multipathValid = r.multipathValid;
    s.multipath = r.multipath;
    if (r.pi >= 0) {
        std::memcpy(s.ps, r.ps, sizeof s.ps);
        s.ps[sizeof s.ps - 1] = '\0';
        s.pty = r.pty;
        s.tp = r.tp;
    }

    if (r.pi >= 0 && textsReady) {
        std::string text;
        // A text completed within this visit takes precedence over the one pieced together across
        // visits.
        if (best != nullptr && best->rtIsComplete()) {
            text = r.radioText;
        } else {
            text = assembledRadioText(c);
            putIfEmpty(r.rtPlusTitle, rtPlusItemText(c, 0));
            putIfEmpty(r.rtPlusArtist, rtPlusItemText(c, 1));
            // The assembled text is used up; the next one starts empty.
            resetAssembly(c);
        }
        // For an unchanged text, an empty artist or title does not erase the known one. With a new
        // text both are replaced, even by nothing, since the old ones belonged to the old text.
        if (text == c.radioText) {
            if (r.rtPlusArtist[0] != '\0') {
                c.rtPlusArtist = r.rtPlusArtist;
            }
            if (r.rtPlusTitle[0] != '\0') {
                c.rtPlusTitle = r.rtPlusTitle;
            }
        } else {
            c.rtPlusArtist = r.rtPlusArtist;
            c.rtPlusTitle = r.rtPlusTitle;
        }
        c.radioText = text;
        c.textTime = sampleClock_;
    } else if (r.pi != previousPi) {
        // Without a complete text, a changed PI means the stored text belongs to another station.
        // Losing the PI counts as a change too.
        c.radioText.clear();
        c.rtPlusArtist.clear();
        c.rtPlusTitle.clear();
        c.textTime = -1;
    }
    ++c.reportCount;
    c.hasReport = 1;
    c.lastReportTime = sampleClock_;
    // Destroys the decoder that best points into, so nothing may use best after this.
    releaseDecoder(c);
}

void BgChannels::resetAssembly(Candidate& c) {
    // Clearing the mask is enough; the old characters are no longer read as received.
    c.rtMask = 0;
    c.rtLength = -1;
    c.itemStart[0] = c.itemStart[1] = -1;
    c.itemLength[0] = c.itemLength[1] = -1;
}

void BgChannels::mergeRadioText(Candidate& c, const RdsDecoder& d, int pi) {
    const RdsStationData& st = d.station();
    if (st.abKnown) {
        if (pi != c.rtPi) {
            resetAssembly(c);
            c.rtPi = pi;
            if (st.abFlag >= 0) {
                c.rtAb = st.abFlag;
            }
        } else if (st.abFlag >= 0) {
            // A flipped A/B flag announces a new text, so the old pieces must not mix with it.
            if (c.rtAb >= 0 && c.rtAb != st.abFlag) {
                resetAssembly(c);
            }
            c.rtAb = st.abFlag;
        }
    } else {
        if (pi != c.rtPi) {
            resetAssembly(c);
        }
        c.rtPi = pi;
    }
    // Positions both sides hold must agree. Masks 0x0F and 0x3C share positions 2 and 3; a
    // difference there means another text, and the assembly starts over.
    const std::uint64_t both = st.rtReceived & c.rtMask;
    for (int k = 0; k < kRtChars; ++k) {
        if ((both >> k & 1u) != 0 && st.rtBuffer[k] != c.rtChars[k]) {
            resetAssembly(c);
            break;
        }
    }
    for (int k = 0; k < kRtChars; ++k) {
        if ((st.rtReceived >> k & 1u) != 0) {
            c.rtChars[k] = st.rtBuffer[k];
            c.rtMask |= std::uint64_t{1} << k;
        }
    }
    // Within one assembly the length only shrinks: 40 after 64 gives 40.
    if (st.rtLength >= 0 && (c.rtLength < 0 || c.rtLength > st.rtLength)) {
        c.rtLength = st.rtLength;
    }
    for (int item = 0; item < 2; ++item) {
        if (st.rtPlusLength[item] > 0) {
            c.itemStart[item] = st.rtPlusStart[item];
            c.itemLength[item] = st.rtPlusLength[item];
        }
    }
}

bool BgChannels::assemblyComplete(const Candidate& c) {
    if (c.rtLength == 0) {
        return false;
    }
    if (c.rtLength > 0 && c.rtLength < kRtChars) {
        // Length 12 needs the mask 0xFFF. A full 64 takes the comparison below, because shifting a
        // 64-bit value by 64 is undefined.
        const std::uint64_t want = (std::uint64_t{1} << c.rtLength) - 1;
        return (c.rtMask & want) == want;
    }
    return c.rtMask == ~std::uint64_t{0};
}

std::string BgChannels::assembledRadioText(const Candidate& c) {
    const int length = c.rtLength < 0 ? kRtChars : std::min(c.rtLength, kRtChars);
    return rdsText(c.rtChars, length);
}

std::string BgChannels::rtPlusItemText(const Candidate& c, int item) {
    const int start = c.itemStart[item];
    const int length = c.itemLength[item];
    const int limit = c.rtLength < 0 ? kRtChars : std::min(c.rtLength, kRtChars);
    // An item reaching past the text gives an empty string: start 30 and length 20 do not fit into
    // 45 characters.
    if (start < 0 || length <= 0 || start + length > limit) {
        return {};
    }
    return rdsText(c.rtChars + start, length);
}

}  // namespace sdrdsp_fm
