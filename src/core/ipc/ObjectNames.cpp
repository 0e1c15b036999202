/*
 * Builds shared object names from a process-wide prefix, a device base name and a channel part.
 * deviceBaseName puts the prefix in front, and channelObjectName appends to that base as it
 * stands, so the prefix enters once. The prefix is the only state and is read and replaced under
 * its mutex.
 */
#include "core/ipc/ObjectNames.h"

#include <cstdio>
#include <mutex>

namespace zovizid::ipc {
namespace {

struct Prefix {
    std::mutex mutex;
    std::string text;  // guarded by mutex
};

Prefix& prefix() {
    static Prefix instance;  // made empty on first use, thread-safe
    return instance;
}

const char* channelName(Channel channel) {
    switch (channel) {
    case Channel::Hrtbt: return "Hrtbt";
    case Channel::Cmd: return "Cmd";
    case Channel::Data: return "Data";
    case Channel::Event: return "Event";
    }
    return nullptr;
}

const char* kindSuffix(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::Sem: return "Sem";
    case ObjectKind::RSem: return "RSem";
    case ObjectKind::Map: return "Map";
    }
    return nullptr;
}

}  // namespace

// Returns a copy made under the lock, so a later setNamePrefix cannot change text the caller
// already holds.
std::string namePrefix() {
    Prefix& p = prefix();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.text;
}

void setNamePrefix(const std::string& text) {
    Prefix& p = prefix();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.text = text;
}

std::string prefixedName(const std::string& name) {
    return namePrefix() + name;
}

std::string deviceBaseName(uint32_t index) {
    char own[32];
    // The modulo keeps the number at two digits, so index 107 gives "07", the same name as index
    // 7.
    snprintf(own, sizeof(own), "Glbl\\sdrSrvDv%02u", static_cast<unsigned>(index % 100));
    return prefixedName(own);
}

// Measures against the prefix set now: with an empty one, "Glbl\sdrSrvDv00_mEventRSem" has 26
// characters and fits within 29.
bool nameFits(const std::string& name) {
    return name.size() <= namePrefix().size() + kMaxNameLength;
}

std::string sideChannelName(bool slave, Channel channel) {
    const char* name = channelName(channel);
    if (name == nullptr) {
        return std::string();
    }
    return std::string(slave ? "s" : "m") + name;
}

std::string channelObjectName(const std::string& baseName, bool slave, Channel channel,
                              ObjectKind kind) {
    const char* suffix = kindSuffix(kind);
    std::string middle = sideChannelName(slave, channel);
    if (suffix == nullptr || middle.empty()) {
        return std::string();
    }
    return baseName + "_" + middle + suffix;
}

}  // namespace zovizid::ipc
