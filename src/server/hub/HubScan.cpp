// The receiver scan, the devices messages, and the sessions' watchdog and
// statistics, all run by the hub thread (the messages also on demand).
#include <algorithm>
#include <cstdio>

#include "server/access/ValueTexts.h"
#include "server/hub/Hub.h"
#include "server/messages/OutgoingMessages.h"
#include "server/receivers/ReceiverInfo.h"

namespace sarv {

bool Hub::isOffered(const std::string& serial) const {
    // options_.devices is written only in the constructor.
    return options_.devices.empty() || options_.devices.count(upperCase(serial)) > 0;
}

void Hub::syncReceiversLocked(const std::vector<ReceiverInfo>& listing) {
    std::set<std::string> listed;
    for (const ReceiverInfo& info : listing) {
        const std::string key = upperCase(serialOf(info.device));
        known_[key] = info;
        listed.insert(key);
    }
    // A receiver in use is missing from the listing, and its start may just
    // have probed a better name for it (an RTL-SDR found to be a Blog V4):
    // the record kept from before it ran must not keep the old one.
    for (auto& entry : known_) {
        if (listed.count(entry.first)) continue;
        ReceiverInfo& info = entry.second;
        info.name = receiverDisplayName(info.device, info.vid, info.pid);
    }
}

std::string Hub::devicesJsonFor(HubSession* session, zovizid_api_ErrT* error) {
    std::vector<ReceiverInfo> listing;
    if (!service_.listReceivers(listing, error)) listing.clear();
    std::lock_guard<std::mutex> lock(mainLock_);
    syncReceiversLocked(listing);
    return devicesArrayLocked(listing, session);
}

void Hub::broadcastDevices() {
    std::vector<ReceiverInfo> listing;
    if (!service_.listReceivers(listing, nullptr)) listing.clear();
    std::lock_guard<std::mutex> lock(mainLock_);
    syncReceiversLocked(listing);
    for (HubSession* session : sessions_) {
        if (!session->helloDone()) continue;
        session->queueText(devicesMessage(devicesArrayLocked(listing, session)));
    }
}

std::string Hub::describeReceiverLocked(const std::string& key, const std::string& text) {
    const auto it = known_.find(key);
    if (it == known_.end()) return text;
    const double cap = maxRateFor(Origin::Lan, it->second.name, serialOf(it->second.device));
    if (cap > 0) return text + " (sample rate up to " + rateText(cap) + ")";
    return text;
}

std::vector<std::string> Hub::scanLinesLocked(bool first,
                                              const std::map<std::string, std::string>& names) {
    std::vector<std::string> lines;
    if (first) {
        if (!names.empty()) {
            std::string line = "receivers offered: ";
            bool firstEntry = true;
            for (const auto& [key, text] : names) {
                if (!firstEntry) line += ", ";
                firstEntry = false;
                line += describeReceiverLocked(key, text);
            }
            lines.push_back(line);
        } else if (options_.devices.empty()) {
            lines.push_back(
                "warning: no receiver found yet; each one is offered when plugged in (--list shows "
                "them)");
        } else {
            lines.push_back(
                "warning: none of the --device receivers found yet; each one is offered when "
                "plugged in (--list shows them)");
        }
        return lines;
    }
    for (const auto& [key, text] : names) {
        if (!offeredNames_.count(key)) lines.push_back("receiver offered: " + describeReceiverLocked(key, text));
    }
    for (const auto& [key, text] : offeredNames_) {
        if (!names.count(key)) lines.push_back("receiver gone: " + text);
    }
    return lines;
}

void Hub::scanReceivers(bool first) {
    std::vector<ReceiverInfo> listing;
    if (!service_.listReceivers(listing, nullptr)) return;

    std::vector<std::string> lines;
    bool hadSessions = false;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mainLock_);
        hadSessions = !sessions_.empty();
        syncReceiversLocked(listing);

        std::set<std::string> offered;
        for (const ReceiverInfo& info : listing) {
            const std::string serial = serialOf(info.device);
            if (isOffered(serial)) offered.insert(upperCase(serial));
        }
        // The API does not list a receiver that is selected: one in use stays offered.
        for (const auto& entry : busy_) offered.insert(entry.first);

        std::map<std::string, std::string> names;
        for (const std::string& key : offered) {
            const auto it = known_.find(key);
            names[key] = it == known_.end() ? key : it->second.name + " " + serialOf(it->second.device);
        }

        lines = scanLinesLocked(first, names);
        // A learned name alone is no change for the pages: only the set of receivers
        // counts. The start that learns a name sends the pages the list itself.
        changed = !std::equal(names.begin(), names.end(), offeredNames_.begin(), offeredNames_.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; });
        offeredNames_ = std::move(names);
    }
    for (const std::string& line : lines) log(line);
    if (hadSessions && changed) broadcastDevices();
}

bool Hub::anyReceiverOffered() {
    std::lock_guard<std::mutex> lock(mainLock_);
    return !offeredNames_.empty();
}

void Hub::checkSessions(int64_t nowNs, bool due) {
    std::vector<std::string> lines;
    double totalBps = 0;
    int streaming = 0;
    {
        std::lock_guard<std::mutex> lock(mainLock_);
        for (HubSession* session : sessions_) {
            if (const char* reason = session->watchdog(nowNs)) session->closeNow(reason);
            std::string line;
            double bps = 0;
            const bool streams = session->statsLine(nowNs, due, &line, &bps);
            if (due && streams) {
                lines.push_back(std::move(line));
                totalBps += bps;
                ++streaming;
            }
        }
    }
    for (const std::string& line : lines) log(line);
    double cpu = 0, rss = 0;
    if (due) {
        std::lock_guard<std::mutex> lock(statsCpuLock_);
        (void)processCpuAndRss(statsCpu_, &cpu, &rss);
    }
    if (streaming > 0) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "streaming: %d session%s, %.1f Mbit/s, CPU %.0f %% of a core, %.0f MB resident",
                      streaming, streaming == 1 ? "" : "s", totalBps / 1e6, cpu, rss);
        log(text);
    }
}

}  // namespace sarv
