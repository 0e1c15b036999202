/*
 * Decides when a received value may be believed by comparing it with the candidate held from
 * before. A different value replaces the candidate, so confirmation needs receptions in a row.
 */
#include "sdrdsp/fm/RdsConfirm.h"

namespace sdrdsp_fm {
namespace {

constexpr std::uint8_t kDistinctUncleanNeeded = 3;

}  // namespace

bool RdsConfirm::offer(std::uint64_t v, bool trusted, bool isClean, std::uint64_t s) {
    if (!holds(v)) {
        value = v;
        valid = true;
        clean = isClean;
        stamp = s;
        distinct = 1;
        return trusted;
    }
    const bool accepted = trusted || isClean || clean;
    // The count stops at 255, since wrapping to 0 would make a long-confirmed value look new.
    if (s != stamp && distinct < 255) {
        ++distinct;
    }
    clean = clean || isClean;
    stamp = s;
    return accepted;
}

bool RdsConfirm::offerStamped(std::uint64_t v, bool trusted, bool isClean, std::uint64_t s) {
    // This must be asked before offer() runs, because offer() stores v and every value would then
    // look like a repeat.
    const bool repeat = holds(v);
    const bool accepted = offer(v, trusted, isClean, s);
    return accepted || (repeat && distinct >= kDistinctUncleanNeeded);
}

bool RdsGuard::offer(std::int32_t value, std::int32_t* accepted, bool trusted, bool isClean, std::uint64_t s) {
    // An accepted value of -1 means none yet, so a first value faces the weaker tests below.
    const bool keepsAccepted = *accepted == -1 || *accepted == value;
    bool take = false;
    if (candidate == -1 || candidate != value) {
        candidate = value;
        confirm.clean = isClean;
        confirm.stamp = s;
        take = trusted;
    } else if (trusted) {
        take = true;
        confirm.clean = confirm.clean || isClean;
        confirm.stamp = s;
    } else if (isClean) {
        take = confirm.clean || keepsAccepted;
        confirm.clean = true;
    } else if (confirm.clean) {
        take = keepsAccepted;
    } else if (s != confirm.stamp) {
        // Two unclean receptions in different raw bits can set a first value or confirm the
        // present one, but not replace it.
        confirm.stamp = s;
        take = keepsAccepted;
    }
    if (take) {
        *accepted = value;
    }
    return take;
}

}  // namespace sdrdsp_fm
