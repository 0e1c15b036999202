/*
 * Codes blocks of integer samples into packets, each a short header and a payload made by the
 * predictor. A 16-bit block goes straight through; a 32-bit block is first split into 16-bit high
 * parts, coded as a 16-bit packet inside the wide one, and a plane of packed low bits. Both paths
 * share one header state and one predictor, so they form a single stream whose packets have to be
 * coded in order. Most headers hold only differences from the packet before, and a key header
 * restates everything.
 */
#include "codec/Encoder.h"

#include "codec/PacketBytes.h"

namespace iqpush {

namespace {

void setError(std::string* error, const char* text) {
    if (error != nullptr) {
        *error = text;
    }
}

}  // namespace

Encoder::Encoder() {
    reset();
}

void Encoder::reset() {
    keyIntervalNs_ = kDefaultKeyIntervalNs;
    header_ = HeaderState();
    // Replacing the predictor would lose the fast-path setting, so it is read first and put back
    // after.
    const bool fastPath = predictor_.fastPathAllowed();
    predictor_ = Predictor();
    predictor_.setFastPathAllowed(fastPath);
    // 255 matches none of the profiles 0 to 2, so the next packet has to call selectProfile.
    profile_ = 255;
    zeros_ = {};
    wideValues_ = {};
    wideHigh_ = {};
    widePlane_ = {};
    wideInner_ = {};
}

bool Encoder::encode16(const int16_t* values, int count, int64_t position, int32_t rate,
                       int32_t channels, float firstLevel, float secondLevel, bool shifted,
                       uint8_t shift, PacketBuffer& out, std::string* error, size_t front) {
    if (count <= 0) {
        setError(error, "empty packet");
        return false;
    }
    // A shifted packet counts as two-channel whatever channels says; only the unshifted
    // one-channel case takes profile 1.
    const uint8_t profile = shifted ? 2 : (channels <= 1 ? 1 : 0);
    const bool twoChannel = profile != 1;
    // Checked before the profile switch: a refused packet must leave the
    // predictor as the decoder's mirror of it still is.
    if (twoChannel && count == 1) {
        setError(error, "no whole frames in packet");
        return false;
    }
    // Two-channel values come in pairs, so an odd last one is dropped: 7 values are coded as 6,
    // and the header says 6.
    if (twoChannel && count % 2 != 0) {
        --count;
    }
    if (profile != profile_) {
        // On failure profile_ keeps its old value, so the next packet tries the selection again.
        if (!predictor_.selectProfile(profile, error)) {
            return false;
        }
        profile_ = profile;
    }

    bool allZero = true;
    for (int v = 0; v < count; ++v) {
        if (values[v] != 0) {
            allZero = false;
            break;
        }
    }

    HeaderFields f;
    f.position = position;
    f.rate = rate;
    f.channels = channels < 1 ? 1 : channels;
    f.count = count;
    f.firstLevel = firstLevel;
    f.secondLevel = secondLevel;
    f.profile = profile;
    f.allZero = allZero;
    if (allZero) {
        // An all-zero packet is a header alone, without even the shift byte. The predictor still
        // has to move on by count values, as no payload is coded to do it.
        predictor_.advanceZeros(count);
        out.resize(front);
        writeHeader(out, f);
        return true;
    }
    // The header's length does not depend on the raw flag, which the
    // payload decides: the header goes first, as if Rice coded, the payload
    // behind it, and the flag is set after.
    const HeaderState before = header_;
    // What out goes back to on failure: the bytes before front, or its whole old length if it was
    // shorter than front.
    const size_t kept = out.size() < front ? out.size() : front;
    out.resize(front);
    writeHeader(out, f);
    if (shifted) {
        out.push_back(shift);
    }
    const size_t at = out.size();
    // Room for the largest payload is made first because encodeTo writes through a bare pointer;
    // the unused tail is cut off afterwards.
    out.resize(at + Predictor::payloadRoom(count));
    size_t size = 0;
    bool raw = false;
    if (!predictor_.encodeTo(values, count, out.data() + at, size, raw, error)) {
        // writeHeader has already recorded this packet as sent. Without the restore, the next
        // header would hold differences from a packet nobody received.
        header_ = before;
        out.resize(kept);
        return false;
    }
    out.resize(at + size);
    if (raw) {
        out[front + sizeof kMagic] |= kFlagRaw;  // the flags byte follows the magic
    }
    return true;
}

bool Encoder::isKeyPacket(const HeaderFields& f) const {
    const auto pos = static_cast<uint64_t>(f.position);
    const HeaderState& h = header_;
    // The test for a backward position comes before the subtractions, which are unsigned and would
    // wrap. With the default interval, a key at 0 s is followed by a plain packet at 4.9 s and a
    // new key at 5.0 s.
    return !h.sent || f.rate != h.prevRate || f.channels != h.prevChannels || pos < h.prevPosition ||
           pos - h.prevPosition > keyIntervalNs_ || pos - h.lastKeyPosition >= keyIntervalNs_;
}

void Encoder::writeHeader(PacketBuffer& out, const HeaderFields& f) {
    const bool key = isKeyPacket(f);
    const int16_t first = levelToCentiDb(f.firstLevel);
    const int16_t second = levelToCentiDb(f.secondLevel);
    uint8_t flags = f.profile & kFlagProfileMask;
    if (f.allZero) {
        flags |= kFlagAllZero;
    }
    // Rate and channels are written in key headers only, which is why isKeyPacket asks for a key
    // when either changes.
    if (key) {
        flags |= kFlagKey | kFlagCount | kFlagLevels;
    } else {
        if (first != header_.prevFirstLevel || second != header_.prevSecondLevel) {
            flags |= kFlagLevels;
        }
        if (f.count != header_.prevCount) {
            flags |= kFlagCount;
        }
    }
    out.insert(out.end(), kMagic, kMagic + 4);
    out.push_back(flags);
    if (key) {
        appendLe64(out, static_cast<uint64_t>(f.position));
        appendVarint(out, static_cast<uint64_t>(static_cast<int64_t>(f.count)));
        appendVarint(out, static_cast<uint64_t>(static_cast<int64_t>(f.rate)));
        out.push_back(static_cast<uint8_t>(f.channels));
    } else {
        const int64_t delta =
            static_cast<int64_t>(static_cast<uint64_t>(f.position) - header_.prevPosition);
        appendVarint(out, zigzag64(delta));
        if (flags & kFlagCount) {
            appendVarint(out, static_cast<uint64_t>(static_cast<int64_t>(f.count)));
        }
    }
    if (flags & kFlagLevels) {
        appendLe16(out, static_cast<uint16_t>(first));
        appendLe16(out, static_cast<uint16_t>(second));
    }
    // Updated on every call, so each call must stand for one packet of the stream, or the caller
    // must restore header_ as encode16 does.
    header_.sent = true;
    header_.prevFirstLevel = first;
    header_.prevSecondLevel = second;
    header_.prevRate = f.rate;
    header_.prevChannels = f.channels;
    header_.prevPosition = static_cast<uint64_t>(f.position);
    header_.prevCount = f.count;
    if (key) {
        header_.lastKeyPosition = static_cast<uint64_t>(f.position);
    }
}

bool Encoder::encodeWide(const int32_t* values, int count, int64_t position, int32_t rate,
                         unsigned shift, float firstLevel, float secondLevel,
                         PacketBuffer& out, std::string* error, size_t front) {
    if (shift > 15) {
        setError(error, "shift out of range 0..15");
        return false;
    }
    const int l = count < 0 ? 0 : count & ~1;
    if (l == 0) {
        setError(error, "empty packet");
        return false;
    }
    // Half of the divisor, added before the shift, rounds to nearest with ties going up: at shift
    // 1, 5 becomes 3 and -5 becomes -2. The sum is made in 64 bits so that it cannot overflow near
    // the ends of the 32-bit range.
    const int64_t round = shift == 0 ? 0 : (int64_t{1} << (shift - 1));
    wideValues_.resize(static_cast<size_t>(l));
    uint64_t g = 0;
    for (int i = 0; i < l; ++i) {
        // Arithmetic right shift is floor division by 2^shift.
        const int64_t t = (static_cast<int64_t>(values[i]) + round) >> shift;
        wideValues_[static_cast<size_t>(i)] = t;
        // For a negative t this is -t - 1, so -32768 needs 15 bits just as 32767 does, and neither
        // calls for a low bit.
        const uint64_t mag = t >= 0 ? static_cast<uint64_t>(t) : static_cast<uint64_t>(-t - 1);
        g = mag > g ? mag : g;
    }
    const int bitLength = g == 0 ? 0 : 64 - __builtin_clzll(g);
    // o is how many low bits must go for the largest value to fit 16 signed bits: 100003 has 17
    // bits, so o is 2, the high part 25000 and the low bits 3. The cap of 15 lets o fit the four
    // bits it gets in the packet's first byte.
    int o = bitLength - 15;
    o = o < 0 ? 0 : (o > 15 ? 15 : o);

    wideHigh_.resize(static_cast<size_t>(l));
    const size_t planeBytes = (static_cast<size_t>(o) * static_cast<size_t>(l) + 7) / 8;
    widePlane_.assign(planeBytes, 0);
    const uint64_t lowMask = (uint64_t{1} << o) - 1;
    uint64_t acc = 0;
    int used = 0;
    size_t byte = 0;
    for (int i = 0; i < l; ++i) {
        const int64_t t = wideValues_[static_cast<size_t>(i)];
        int64_t high = t >> o;
        // Acts only when the largest value has 31 bits, where o stops at 15 instead of reaching
        // 16.
        high = high < -32768 ? -32768 : (high > 32767 ? 32767 : high);
        wideHigh_[static_cast<size_t>(i)] = static_cast<int16_t>(high);
        if (o == 0) {
            continue;
        }
        // Value i's bits sit at plane bits i*o .. i*o+o-1, least significant first.
        acc |= (static_cast<uint64_t>(t - high * (int64_t{1} << o)) & lowMask) << used;
        used += o;
        while (used >= 8) {
            widePlane_[byte++] = static_cast<uint8_t>(acc);
            acc >>= 8;
            used -= 8;
        }
    }
    // The last part byte is padded with zero bits at its top; 6 values of 3 bits make 18 bits,
    // hence 3 bytes.
    if (used > 0) {
        widePlane_[byte] = static_cast<uint8_t>(acc);
    }
    // Coded into its own buffer, so out is still untouched if this fails. l is already even, so
    // encode16 drops nothing and the plane matches its values one for one.
    if (!encode16(wideHigh_.data(), l, position, rate, 2, firstLevel, secondLevel, false, 0,
                  wideInner_, error)) {
        return false;
    }
    out.resize(front);
    // Layout: shift in the low four bits and o in the high four, the inner packet's length, the
    // inner packet, then the plane. The plane's length is not written, as it follows from o and
    // the number of values.
    out.push_back(static_cast<uint8_t>(shift | (static_cast<unsigned>(o) << 4)));
    appendLe32(out, static_cast<uint32_t>(wideInner_.size()));
    out.insert(out.end(), wideInner_.begin(), wideInner_.end());
    out.insert(out.end(), widePlane_.begin(), widePlane_.end());
    return true;
}

}  // namespace iqpush
