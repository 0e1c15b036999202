// The sink side of the RDS demodulator: the texts shown for the station, the
// station record merged from the best decoder, segment sharing between
// neighbouring phases, the group log and the saved state.
#include "sdrdsp/fm/RdsDemod.h"

#include <algorithm>
#include <cstring>

namespace sdrdsp_fm {
namespace {

// text is shorter than shown and equal to its beginning.
bool isShorterPrefix(const char* text, const std::string& shown) {
    // A text of equal length is not a shorter prefix: "RADI" against "RADIO 1" gives true, "RADIO
    // 1" against itself gives false. An empty text counts as a prefix of anything non-empty.
    const std::size_t len = std::strlen(text);
    return len < shown.size() && shown.compare(0, len, text) == 0;
}

// Copies up to max bytes up to the first NUL and terminates.
void copyText(char* dest, const char* src, std::size_t max) {
    // The terminator lands at dest[max] when src has no NUL in its first max bytes, so dest must
    // hold max + 1 bytes.
    std::size_t k = 0;
    for (; k < max && src[k] != '\0'; ++k) {
        dest[k] = src[k];
    }
    dest[k] = '\0';
}

}  // namespace

// Leaves reportedPi and generation alone; callers set the new PI and raise the generation
// themselves. The value -1 means "none yet" for the country code, the A/B flag and the writers.
void RdsReportedTexts::clearTexts() {
    ps.clear();
    partialPs.clear();
    rt.clear();
    rtAb = -1;
    ecc = -1;
    psFinal = 0;
    rtPresent = 0;
    rtComplete = 0;
    psFinalWriter = -1;
    partialWriter = -1;
    rtWriter = -1;
}

// A zero PI or the one already reported changes nothing. After a clear, psText, radioText and
// countryCode find nothing to hold their value back, so each raises the generation itself.
void RdsDemod::notePi(int pi) {
    if (pi == 0 || pi == texts_.reportedPi) {
        return;
    }
    texts_.clearTexts();
    texts_.reportedPi = static_cast<std::uint16_t>(pi);
}

void RdsDemod::psText(int index, int pi, const char* text) {
    if (index != bestDecoder()) {
        return;
    }
    notePi(pi);
    // A complete name replaces whatever is shown and drops the partial one. From then on partial
    // names are ignored until clearTexts resets psFinal.
    if (decoders_[index].station().psComplete) {
        texts_.ps = text;
        texts_.psFinal = 1;
        texts_.psFinalWriter = index;
        texts_.partialPs.clear();
        texts_.partialWriter = -1;
        texts_.generation += 1;
        return;
    }
    if (texts_.psFinal) {
        return;
    }
    // A neighbouring phase that became best with less of the name does not
    // shorten what is shown.
    if (!texts_.partialPs.empty() && index != texts_.partialWriter && isShorterPrefix(text, texts_.partialPs)) {
        return;
    }
    texts_.partialPs = text;
    texts_.generation += 1;
    texts_.partialWriter = index;
}

void RdsDemod::radioText(int index, int pi, const char* text, int ab) {
    if (index != bestDecoder()) {
        return;
    }
    notePi(pi);
    // The title and artist were cut from the text with the old flag, so they go as soon as the
    // flag flips. Both flags must be known; the first known value is put in the record by
    // mergeBest.
    if (ab >= 0 && record_.rtPlusAb >= 0 && record_.rtPlusAb != ab) {
        record_.rtPlusTitle[0] = '\0';
        record_.rtPlusArtist[0] = '\0';
        record_.rtPlusAb = ab;
    }
    // Only another phase repeating the same text (same A/B flag) is held back. The phase that
    // wrote the text may shorten it, and a flipped flag lets any beginning through.
    if (texts_.rtPresent && index != texts_.rtWriter && ab == texts_.rtAb && isShorterPrefix(text, texts_.rt)) {
        return;
    }
    texts_.rt = text;
    texts_.rtAb = ab;
    texts_.rtComplete = decoders_[index].station().rtComplete;
    texts_.generation += 1;
    texts_.rtPresent = 1;
    texts_.rtWriter = index;
}

void RdsDemod::countryCode(int index, int pi, unsigned ecc) {
    if (index != bestDecoder()) {
        return;
    }
    notePi(pi);
    const auto low = static_cast<std::int32_t>(ecc & 0xFF);
    if (low != texts_.ecc) {
        texts_.ecc = low;
        texts_.generation += 1;
    }
}

// Passes a segment that one phase accepted to the two phases on either side, which sample almost
// the same bit timing. While sharing_ is set, a nested call returns at once, so a segment cannot
// spread round the whole ring.
void RdsDemod::segmentAccepted(int index, int pi, int ab, int segment, unsigned chars) {
    if (sharing_) {
        return;
    }
    sharing_ = 1;
    for (const int step : {-2, -1, 1, 2}) {
        // Adding kPhases keeps the index non-negative: phase 0 offers to 14, 15, 1 and 2.
        decoders_[(index + step + kPhases) % kPhases].offerSegment(pi, ab, segment, chars);
    }
    sharing_ = 0;
}

void RdsDemod::groupLogged(int index, const std::uint16_t* blocks, const std::uint8_t* errors,
                           std::uint8_t cPrime) {
    if (index != bestDecoder()) {
        return;
    }
    const auto now = static_cast<float>(sampleTime_);
    // A group lasts about 88 ms on air, so a second one within 50 ms is the same group reported
    // again, for instance by a phase that has just become best.
    if (logTotal_ > 0 && now - log_[(logTotal_ - 1) % kGroupLog].time < 0.05f) {
        return;
    }
    RdsGroupLogEntry& e = log_[logTotal_ % kGroupLog];
    // Sequence numbers start at 1 and sequence s sits in slot (s - 1) % kGroupLog, which
    // copyGroupLog relies on.
    e.sequence = logTotal_ + 1;
    e.time = now;
    std::copy(blocks, blocks + 4, e.blocks);
    std::copy(errors, errors + 4, e.errors);
    e.cPrime = cPrime;
    logTotal_ += 1;
}

std::uint32_t RdsDemod::copyGroupLog(std::uint32_t after, RdsGroupLogEntry* out, std::uint32_t capacity) const {
    if (out == nullptr || capacity == 0 || after >= logTotal_) {
        return 0;
    }
    // With 300 groups logged the ring still holds 45 to 300, 256 entries. If after is 290 and
    // capacity 5, first starts at 291, ten entries are too many, and it moves to 296: the newest
    // are kept and the older ones skipped.
    const std::uint32_t oldest = logTotal_ < kGroupLog ? 1 : logTotal_ - (kGroupLog - 1);
    std::uint32_t first = std::max(after + 1, oldest);
    if (logTotal_ - first + 1 > capacity) {
        first = logTotal_ - capacity + 1;
    }
    std::uint32_t count = 0;
    for (std::uint32_t seq = first; seq <= logTotal_; ++seq) {
        out[count++] = log_[(seq - 1) % kGroupLog];
    }
    return count;
}

std::uint32_t RdsDemod::copyRecentGroups(RdsGroupLogEntry* out, std::uint32_t capacity) const {
    return copyGroupLog(0, out, capacity);
}

int RdsDemod::copyConstellation(RdsConstellationPoint* out, int capacity) const {
    if (out == nullptr || capacity <= 0) {
        return 0;
    }
    const int count = std::min(capacity, constellationCount_);
    // The run copied ends just before constellationIndex_, oldest first. With the index at 3 and
    // 10 points wanted, it starts at slot 249 and wraps to end at slot 2.
    const int start = (constellationIndex_ - count + kConstellation) % kConstellation;
    for (int k = 0; k < count; ++k) {
        out[k] = constellation_[(start + k) % kConstellation];
    }
    return count;
}

void RdsDemod::snapshot(std::shared_ptr<Saved>& slot) const {
    // The copy is completed before the slot is replaced, and anyone still holding the previous
    // snapshot keeps it alive and unchanged.
    auto saved = std::make_shared<Saved>();
    for (int k = 0; k < kPhases; ++k) {
        saved->decoders[k] = decoders_[k];
    }
    saved->record = record_;
    saved->texts = texts_;
    slot = std::move(saved);
}

void RdsDemod::restore(const Saved& saved) {
    for (int k = 0; k < kPhases; ++k) {
        // The station knowledge comes back, but the saved bit position means nothing for the
        // present signal, so each decoder has to find sync again.
        copyDecoder(k, saved.decoders[k]).dropSync();
    }
    record_ = saved.record;
    const std::int32_t generation = texts_.generation;
    texts_ = saved.texts;
    // The generation must move past both values so that a reader comparing it sees a change: 12
    // now and 7 saved give 13.
    texts_.generation = std::max(generation, saved.texts.generation) + 1;
}

void RdsDemod::resetRecord(std::uint16_t pi) {
    record_ = RdsStationRecord();
    record_.stationPi = pi;
}

void RdsDemod::updateStation() {
    const RdsDecoder* p = bestDecoderPtr();
    const std::uint16_t pi = p != nullptr ? p->pi() : 0;
    if (pi != 0 && pi != record_.stationPi) {
        resetRecord(pi);
        // If psText, radioText or countryCode has already moved the texts to this PI, they belong
        // to the new station and must survive; only the record is reset then.
        if (pi != texts_.reportedPi) {
            texts_.clearTexts();
            texts_.reportedPi = pi;
            texts_.generation += 1;
        }
    }
    if (p != nullptr) {
        mergeBest(*p);
    }
    mergeAfs();
    if (pi == 0) {
        return;
    }
    std::int32_t largest = 0;
    // Unlike the list mergeAfs rebuilds, confirmedAf only grows until the PI changes, so a
    // frequency stays after the decoders forget it. Only decoders on the same PI contribute, and
    // one reception is not enough.
    for (const RdsDecoder& d : decoders_) {
        if (d.pi() != pi) {
            continue;
        }
        const RdsStationData& s = d.station();
        largest = std::max(largest, s.afCount);
        for (int k = 0; k < s.afCount && record_.confirmedAfCount < kRdsMaxAf; ++k) {
            if (s.afHits[k] <= 1) {
                continue;
            }
            const std::int32_t* begin = record_.confirmedAf;
            const std::int32_t* end = begin + record_.confirmedAfCount;
            if (std::find(begin, end, s.afKHz[k]) == end) {
                record_.confirmedAf[record_.confirmedAfCount++] = s.afKHz[k];
            }
        }
    }
    // Largest includes frequencies heard once: three confirmed here and a decoder listing five
    // give 5.
    record_.afMax = std::max(record_.confirmedAfCount, largest);
}

// Unknown values in the decoder never erase known ones in the record, so a change of best phase
// does not blank what is shown.
void RdsDemod::mergeBest(const RdsDecoder& p) {
    const RdsStationData& s = p.station();
    RdsStationRecord& r = record_;
    for (auto [from, to] : {std::pair{s.pty, &r.pty}, {s.tp, &r.tp}, {s.ta, &r.ta}, {s.ms, &r.ms}}) {
        if (from != -1) {
            *to = from;
        }
    }
    // The four bits arrive separately, so the value is taken only when all have been seen.
    if (s.diSeen == 15) {
        r.di = static_cast<std::int32_t>(s.di);
    }
    if (s.ctMinutes != -1) {
        r.ctMinutes = s.ctMinutes;
        // A negative time other than -1 is passed on as a state of its own, while the last offset
        // and date stay.
        if (s.ctMinutes >= 0) {
            r.ctOffset = s.ctOffset;
            r.ctMjd = s.ctMjd;
        }
    }
    if (s.language != 0) {
        r.language = s.language;
    }
    if (s.pinHour >= 0) {
        r.pinDay = s.pinDay;
        r.pinHour = s.pinHour;
        r.pinMinute = s.pinMinute;
    }
    if (s.ptynMask == 3 && s.ptyn[0] != '\0') {
        copyText(r.ptyn, s.ptyn, 8);
    }
    const int ab = s.abKnown ? s.abFlag : -1;
    // These comparisons need the record's old flag and toggle, so they come before the updates
    // below. The clearing also precedes the copies further down, or it would wipe the new title
    // and artist.
    if ((ab >= 0 && r.rtPlusAb >= 0 && ab != r.rtPlusAb) ||
        (s.rtPlusToggle >= 0 && r.rtPlusToggle >= 0 && s.rtPlusToggle != r.rtPlusToggle) || s.rtPlusRunning == 0) {
        r.rtPlusTitle[0] = '\0';
        r.rtPlusArtist[0] = '\0';
    }
    if (ab >= 0) {
        r.rtPlusAb = ab;
    }
    if (s.rtPlusToggle >= 0) {
        r.rtPlusToggle = s.rtPlusToggle;
    }
    if (s.rtPlusTitle[0] != '\0') {
        copyText(r.rtPlusTitle, s.rtPlusTitle, kRdsRtChars);
    }
    if (s.rtPlusArtist[0] != '\0') {
        copyText(r.rtPlusArtist, s.rtPlusArtist, kRdsRtChars);
    }
    if (s.longPsMask != 0 && s.longPs[0] != '\0') {
        copyText(r.longPs, s.longPs, 32);
    }
    r.groupTotal = 0;
    for (int t = 0; t < 32; ++t) {
        // The phases hear the same broadcast, so adding their counts would count groups
        // repeatedly. With 40 in the record and 12 in a new best decoder, 40 stays; the total is
        // summed afresh on each call.
        r.groupCounts[t] = std::max(r.groupCounts[t], s.groupCounts[t]);
        r.groupTotal += r.groupCounts[t];
    }
    mergeEon(s);
    for (int k = 0; k < s.odaCount; ++k) {
        const RdsOdaEntry* begin = r.oda;
        const RdsOdaEntry* end = begin + r.odaCount;
        const bool listed =
            std::any_of(begin, end, [&](const RdsOdaEntry& o) { return o.aid == s.oda[k].aid; });
        // The first entry for an application identifier is kept, and later ones with the same
        // identifier do not update it.
        if (!listed && r.odaCount < kRdsMaxOda) {
            r.oda[r.odaCount++] = s.oda[k];
        }
    }
}

void RdsDemod::mergeEon(const RdsStationData& s) {
    RdsStationRecord& r = record_;
    for (int k = 0; k < s.eonCount; ++k) {
        const RdsEonEntry& from = s.eon[k];
        RdsEonEntry* to = std::find_if(r.eon, r.eon + r.eonCount, [&](const RdsEonEntry& e) { return e.pi == from.pi; });
        if (to == r.eon + r.eonCount) {
            if (r.eonCount >= kRdsMaxEon) {
                // A full table turns away new networks only; the loop goes on so that listed ones
                // are still updated.
                continue;
            }
            to = &r.eon[r.eonCount++];
            *to = RdsEonEntry();
            to->pi = from.pi;
        }
        for (int c = 0; c < 8; ++c) {
            // Names fill in character by character, so a NUL leaves the character known so far.
            if (from.ps[c] != '\0') {
                to->ps[c] = from.ps[c];
            }
        }
        if (from.afKHz != 0) {
            to->afKHz = from.afKHz;
        }
        if (from.ta >= 0) {
            to->ta = from.ta;
        }
        if (from.tp >= 0) {
            to->tp = from.tp;
        }
        for (int m = 0; m < from.mappedCount; ++m) {
            to->addMapped(from.tunedKHz[m], from.mappedKHz[m]);
        }
    }
}

void RdsDemod::mergeAfs() {
    RdsStationRecord& r = record_;
    // The list is rebuilt on each call, so afConfirmed must be written for every new entry or it
    // would keep a value from the previous round.
    r.afCount = 0;
    for (const RdsDecoder& d : decoders_) {
        const RdsStationData& s = d.station();
        for (int k = 0; k < s.afCount; ++k) {
            // One decoder must have heard the frequency twice itself. Two phases with one hit each
            // may have decoded the same transmission, which is no confirmation.
            const bool heardTwice = s.afHits[k] > 1;
            std::int32_t* end = r.afKHz + r.afCount;
            std::int32_t* at = std::find(r.afKHz, end, s.afKHz[k]);
            if (at != end) {
                if (heardTwice) {
                    r.afConfirmed[at - r.afKHz] = 1;
                }
            } else if (r.afCount < kRdsMaxAf) {
                r.afKHz[r.afCount] = s.afKHz[k];
                r.afConfirmed[r.afCount] = heardTwice ? 1 : 0;
                r.afCount += 1;
            }
        }
    }
}

}  // namespace sdrdsp_fm
