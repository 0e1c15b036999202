// Probing for the responder's names, announcing them, withdrawing them at
// stop, and taking the next numbered name when another host holds one.
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "server/mdns/MdnsResponderState.h"
#include "server/text/Utf8.h"

namespace sarv {
namespace {

constexpr int kProbes = 3;
constexpr int kAnnouncements = 2;
constexpr auto kProbeInterval = std::chrono::milliseconds(250);
constexpr auto kAnnounceInterval = std::chrono::seconds(1);
constexpr auto kTieLossDelay = std::chrono::seconds(1);
constexpr auto kConflictWindow = std::chrono::seconds(600);
constexpr int kTieLossesBeforeRename = 2;

// Back-off after many conflicts in a row: from the 16th on, 5 s doubling up
// to 300 s.
constexpr int kFreeConflicts = 15;
constexpr auto kFirstBackoff = std::chrono::seconds(5);
constexpr auto kMaxBackoff = std::chrono::seconds(300);
// 5 s << 6 is already past the cap; larger exponents would overflow.
constexpr int kMaxBackoffExponent = 6;

// A host record as the tie-break compares it: its type byte, then its data.
std::string tieKey(const MdnsRecord& r) {
    std::string key(1, static_cast<char>(r.type));
    key.append(reinterpret_cast<const char*>(r.address), r.type == kMdnsTypeA ? 4 : 16);
    return key;
}

}  // namespace

MdnsResponder::Clock::duration mdnsConflictBackoff(int conflictCount) {
    if (conflictCount <= kFreeConflicts) return MdnsResponder::Clock::duration::zero();
    const int exponent = std::min(conflictCount - kFreeConflicts - 1, kMaxBackoffExponent);
    return std::min<MdnsResponder::Clock::duration>(kFirstBackoff * (1 << exponent), kMaxBackoff);
}

std::size_t MdnsResponder::buildProbe(std::uint32_t ifindex) {
    const State& s = *state_;
    const std::uint16_t anyClass = kMdnsClassIn | kMdnsTopBit;  // unicast response asked for
    return buildMessage(0, 0,
                        {{s.hostFull, kMdnsTypeAny, anyClass}, {s.instanceFull, kMdnsTypeAny, anyClass}}, {},
                        buildRecords(kMdnsProbeKinds, ifindex, false), {}, false);
}

void MdnsResponder::timerStep(TimePoint t) {
    State& s = *state_;
    if (s.probeState == ProbeState::Probing) {
        if (s.probeCount < kProbes) {
            for (const auto& [index, iface] : s.interfaces) {
                if (!iface.addresses.empty()) sendMulticast(index, buildProbe(index));
            }
            s.tieLostThisRound = false;
            ++s.probeCount;
            s.nextEvent = t + kProbeInterval;
            return;
        }
        s.probeState = ProbeState::Announcing;
        s.probeCount = 0;
    }
    if (s.probeState != ProbeState::Announcing) return;
    for (const auto& [index, iface] : s.interfaces) {
        if (iface.addresses.empty()) continue;
        sendMulticast(index, buildMessage(0, kMdnsFlagsResponse, {},
                                          buildRecords(kMdnsAllKinds, index, false), {}, {}, false));
    }
    if (!s.announced) {
        const std::string name = s.host + ".local";
        setPublishedName(name, "mDNS (built-in): " + name + ", service \"" + s.instance + "\" " +
                                   s.serviceType + " port " + std::to_string(s.port));
    }
    s.announced = true;
    s.tieLosses = 0;
    ++s.probeCount;
    if (s.probeCount >= kAnnouncements) {
        s.probeState = ProbeState::Idle;
        s.nextEvent = TimePoint::max();
    } else {
        s.nextEvent = t + kAnnounceInterval;
    }
}

void MdnsResponder::sendGoodbye() {
    State& s = *state_;
    if (!s.announced) return;
    for (const auto& [index, iface] : s.interfaces) {
        if (iface.addresses.empty()) continue;
        sendMulticast(index, buildMessage(0, kMdnsFlagsResponse, {}, buildRecords(kMdnsAllKinds, index, true),
                                          {}, {}, false));
    }
}

void MdnsResponder::onResponse(const MdnsFindings& f) {
    const State& s = *state_;
    if (s.probeState == ProbeState::Probing) {
        // While probing, any record for our names is a claim by another host;
        // before the first probe our claim has not begun.
        if (s.probeCount == 0) return;
        if (f.hostSeen || f.instanceSeen) onConflict(f.hostSeen, f.instanceSeen);
        return;
    }
    // Once announced, only records that disagree with ours are conflicts: our
    // own announcements come back to us, and other hosts may repeat them.
    if (f.hostConflict || f.instanceConflict) onConflict(f.hostConflict, f.instanceConflict);
}

void MdnsResponder::breakTie(const std::vector<std::string>& peerHostRecords, std::uint32_t ifindex) {
    State& s = *state_;
    if (peerHostRecords.empty()) return;
    // Our own probe, come back on another interface of the same link, claims
    // only our own addresses: no other host is probing.
    const bool ownProbe =
        std::all_of(peerHostRecords.begin(), peerHostRecords.end(),
                    [&](const std::string& key) { return isOwnHostKey(s.interfaces, key); });
    if (ownProbe) return;
    std::vector<std::string> ours;
    for (const MdnsRecord& r : buildRecords(HostA | HostAaaa, ifindex, false)) ours.push_back(tieKey(r));
    std::vector<std::string> peer = peerHostRecords;
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    const auto [peerAt, oursAt] = std::mismatch(peer.begin(), peer.end(), ours.begin(), ours.end());
    bool lost = false;
    if (peerAt != peer.end() && oursAt != ours.end()) {
        lost = *oursAt < *peerAt;  // the later data wins
    } else {
        lost = peer.size() > ours.size();
    }
    if (!lost || s.tieLostThisRound) return;
    s.tieLostThisRound = true;
    if (++s.tieLosses > kTieLossesBeforeRename) {
        onConflict(true, false);
    } else {
        restartProbing(kTieLossDelay);
    }
}

void MdnsResponder::onConflict(bool hostConflict, bool instanceConflict) {
    State& s = *state_;
    const TimePoint t = now();
    if (t - s.lastConflict > kConflictWindow) {
        s.conflictCount = 1;
    } else if (s.conflictCount < INT_MAX) {
        ++s.conflictCount;
    }
    s.lastConflict = t;
    s.tieLosses = 0;
    if (hostConflict) {
        const std::string old = s.host;
        if (s.hostSuffix < INT_MAX) ++s.hostSuffix;
        const std::string suffix = "-" + std::to_string(s.hostSuffix);
        s.host = truncateUtf8(s.baseHost, kMdnsMaxLabel - suffix.size()) + suffix;
        log("mDNS: " + old + ".local is taken on the network, trying " + s.host + ".local");
    }
    if (instanceConflict) {
        if (s.instanceSuffix < INT_MAX) ++s.instanceSuffix;
        const std::string suffix = " #" + std::to_string(s.instanceSuffix);
        s.instance = truncateUtf8(s.baseInstance, kMdnsMaxLabel - suffix.size()) + suffix;
    }
    rebuildNames();
    s.announced = false;
    setPublishedName("");
    s.probeState = ProbeState::Probing;
    s.probeCount = 0;
    s.nextEvent = t + mdnsConflictBackoff(s.conflictCount) + drawDelay();
}

void MdnsResponder::restartProbing(Clock::duration delay) {
    State& s = *state_;
    s.probeState = ProbeState::Probing;
    s.probeCount = 0;
    s.nextEvent = now() + delay + drawDelay();
}

}  // namespace sarv
