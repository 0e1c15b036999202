// One RDS decoder: block synchronisation and error correction of one
// bit-timing phase's bit stream, then the group decoder that confirms what
// the groups carry before it reports it to the sink.
#pragma once

#include "sdrdsp/fm/RdsStationData.h"

#include <cstdint>

namespace sdrdsp_fm {

class RdsSink;

// Blocks of a group as bits of a mask, for trust, cleanliness and stamps.
inline constexpr unsigned kRdsBlockA = 1, kRdsBlockB = 2, kRdsBlockC = 4, kRdsBlockD = 8, kRdsWholeGroup = 15;

// Group type code: 2 x type + version (0 for A, 1 for B).
constexpr int rdsTypeCode(int type, int version) { return 2 * type + version; }

// Writes four characters packed first-in-the-top-byte.
void storeFourChars(char* dest, std::uint32_t chars);

class RdsDecoder {
public:
    // Where reports go (null: nowhere) and the number passed with them.
    void setSink(RdsSink* sink, int index) {
        sink_ = sink;
        index_ = index;
    }
    RdsSink* sink() const { return sink_; }
    int index() const { return index_; }

    // Longest error burst that correction repairs, clamped to 1..5 when used.
    std::int32_t burstLength = 2;

    // One received bit (its lowest bit counts) with its soft value, whose
    // magnitude is the confidence.
    void pushBit(int bit, float soft);

    // Checks the word against an offset kind and repairs a burst of up to
    // burstLength bits; false leaves the word as it was.
    bool correctBlock(int kind, std::uint32_t& word, int& corrected) const;

    // Acquisition: an offset word of a block at this position ended at the
    // current bit.
    void noteOffsetHit(int position);

    // Correctable blocks among the last (up to) 50 since synchronisation.
    int goodBlocks() const;
    // Per cent of the last 48 blocks whose syndrome matched no expected
    // offset; -1 before 48 blocks.
    int blockErrorPercent() const;
    // Every block whose bit is set in mask (bit 0 A ... bit 3 D) of the
    // current group was received without corrected bits and either had fewer
    // than 3 weak bits or came while the recent block quality is good.
    bool blocksTrusted(unsigned mask) const;

    bool synced() const { return synced_ != 0; }
    std::uint16_t pi() const { return pi_; }
    const RdsStationData& station() const { return st_; }

    // Forces reacquisition; keeps the bit count, soft ring, hit ring,
    // mismatch history and everything learned about the station.
    void dropSync();
    // Back to the start, keeping only sink, index and burst length.
    void reset();
    // Forgets the station's data (a new PI was accepted) but keeps
    // synchronisation and the PI state.
    void clearStation();

    // The group decoder, run on each complete group.
    void decodeGroup();
    // Raw block A lies within 6 bits of the accepted PI's codeword.
    bool piMatchesRaw() const;
    // Finds the entry of another network or appends one while there is room.
    RdsEonEntry* findEon(std::uint16_t pi);
    // Assembles and reports the station name from one two-character segment.
    void psSegment(int address, std::uint16_t chars, std::uint16_t pi);

    // RadioText. A segment is four characters, the first in the top byte.
    void markReceived(int first, int count);
    void noteCarriageReturn();
    bool rtIsComplete() const;
    bool segmentHeld(int segment, std::uint32_t chars) const;
    void storeSegment(int segment, std::uint32_t chars, std::uint16_t pi);
    void acceptSegment(int segment, std::uint32_t chars, std::uint16_t pi);
    // A segment that a neighbouring phase's decoder accepted.
    void offerSegment(int pi, int ab, int segment, std::uint32_t chars);
    void publishRadioText(std::uint16_t pi);
    void resetSoft(int segment);
    // Adds this group's soft blocks C and D to the segment's sums and takes
    // the segment once the sums decode cleanly and stably.
    void softCombine(int segment, std::uint16_t pi);
    // Finds the RadioText block B that a damaged block B most likely was.
    void recoverBlockB();
    void rtPlusTag(int type, int start, int length);
    void clearRtPlus();

private:
    struct Hit {
        std::uint8_t position = 0;
        std::uint64_t bit = 0;
    };
    using GroupHandler = void (RdsDecoder::*)();

    void processBlock();
    bool takeThirdBlock(std::uint32_t& word, int& corrected);
    void recordSoft(int position);
    bool noteFailure(bool failed);
    void deliverGroup();
    bool recentQualityGood() const;

    bool acceptPi(std::uint16_t groupPi);
    bool acceptHeader();
    std::uint64_t stampOf(unsigned mask) const;
    bool cleanOf(unsigned mask) const;
    bool offerText(RdsConfirm& confirm, std::uint64_t value, unsigned blocks) const;
    static GroupHandler handlerFor(int typeCode);

    void basicTuning();  // 0A, 0B
    void fastTuning();   // 15B
    void tuningFlags();
    void alternativeFrequencies();
    void programmeItem();  // 1A
    void odaAnnouncement();  // 3A
    void clockTime();  // 4A
    void programmeTypeName();  // 10A
    void longPs();  // 15A
    void textSegment(char* text, RdsConfirm* confirms, std::uint32_t& mask, int segment);
    void otherNetwork();  // 14A, 14B
    void radioTextGroup();  // 2A, 2B
    bool acceptAbFlag();
    void radioTextPlus();  // the group announced for it
    void otherNetworkVariant(RdsEonEntry& entry, int variant, std::uint16_t c);

    RdsSink* sink_ = nullptr;
    std::int32_t index_ = 0;

    // Bit level.
    std::uint8_t thirdIsCPrime_ = 0;
    Hit hits_[6];
    std::int32_t hitCount_ = 0;
    std::uint64_t bitCount_ = 0;
    std::uint64_t failHistory_ = 0;  // newest block in bit 0, 1 = uncorrectable
    std::int32_t blocksSinceSync_ = 0;
    std::uint32_t shiftReg_ = 0;
    std::uint8_t synced_ = 0;
    std::int32_t bitsToBlock_ = 0;
    std::int32_t position_ = 0;
    std::uint16_t words_[4] = {};
    std::uint8_t valid_[4] = {};
    std::int32_t groupErrors_ = 0;
    std::int32_t errors_[4] = {};  // corrected bits, 8 for an uncorrectable block
    std::uint8_t reliable_[4] = {};
    float softRing_[26] = {};
    float blockSoft_[4][26] = {};  // sign of the bit: positive for 0
    std::uint32_t raw_[4] = {};
    std::uint64_t mismatchHistory_ = 0;
    std::int32_t mismatchCount_ = 0;

    // Group level: the PI survives a station change, the rest does not.
    std::uint16_t pi_ = 0;
    std::uint16_t piCandidate_ = 0;
    std::uint8_t piCandidateValid_ = 0;
    std::uint8_t piCandidateClean_ = 0;
    std::uint8_t blockBTrusted_ = 0;
    RdsStationData st_;
};

}  // namespace sdrdsp_fm
