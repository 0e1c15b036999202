// The confirmation rules of the RDS decoder: almost nothing is taken from a
// single reception unless its blocks are trusted, so a value waits here for
// its repeat.
#pragma once

#include <cstdint>

namespace sdrdsp_fm {

// One value awaiting or holding confirmation. clean: a reception of this
// value had no corrected bit; stamp: a hash of the raw bits it came in;
// distinct: receptions of this value in a row, each in raw bits other than
// the one before.
struct RdsConfirm {
    std::uint64_t value = 0;
    bool valid = false;
    bool clean = false;
    std::uint64_t stamp = 0;
    std::uint8_t distinct = 0;

    // The repeat rule: a new value is accepted only when trusted; the same
    // value again is accepted when trusted or when it or its earlier
    // reception was clean.
    bool offer(std::uint64_t v, bool trusted, bool isClean, std::uint64_t s);

    // The repeat rule with stamp: as offer, and with no reception clean the
    // value is accepted once it has come in three times, each time in other
    // raw bits. Two are not enough: the code's weight-3 codewords make a few
    // double errors miscorrect to one and the same wrong word, and at a few
    // per cent of bit errors that happens twice in a row often enough to show
    // wrong characters within hours.
    bool offerStamped(std::uint64_t v, bool trusted, bool isClean, std::uint64_t s);

    bool holds(std::uint64_t v) const { return valid && value == v; }
};

// The guarded rule for header flags (PTY, TP, TA, MS): an accepted value
// changes only on a trusted block B or on two clean receptions of the new
// value. Returns whether value was accepted; on acceptance *accepted = value.
struct RdsGuard {
    std::int32_t candidate = -1;
    RdsConfirm confirm;

    bool offer(std::int32_t value, std::int32_t* accepted, bool trusted, bool isClean, std::uint64_t s);
};

}  // namespace sdrdsp_fm
