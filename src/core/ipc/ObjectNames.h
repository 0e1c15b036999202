// Names of the service's shared objects. Every name is the process-wide
// prefix followed by the object's own name; the prefix is empty in this
// program but both halves must form names the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zovizid::ipc {

// Global command channel objects (pass them through prefixedName).
inline constexpr const char* kComShMemName = "Glbl\\sdrSrvComShMem";
inline constexpr const char* kComMutexName = "Glbl\\sdrSrvComMtx";
inline constexpr const char* kCmdSemaName = "Glbl\\sdrSrvCmdSema";
inline constexpr const char* kRespSemaName = "Glbl\\sdrSrvRespSema";

// Channels of one device side, in creation order.
enum class Channel : int { Hrtbt = 0, Cmd = 1, Data = 2, Event = 3 };
// Objects of one channel.
enum class ObjectKind : int { Sem = 0, RSem = 1, Map = 2 };

// Longest name, beyond the prefix, that the registry's users accept.
constexpr size_t kMaxNameLength = 29;

std::string namePrefix();
void setNamePrefix(const std::string& prefix);
std::string prefixedName(const std::string& name);

// Prefix plus "Glbl\sdrSrvDv%02u" of the index modulo 100.
std::string deviceBaseName(uint32_t index);

bool nameFits(const std::string& name);

// "m" or "s" followed by the channel's name ("mCmd", "sEvent" ...): the
// display name of a channel and the client's middle part of its names.
std::string sideChannelName(bool slave, Channel channel);

// Base name, "_", side letter, channel name and the kind's suffix, for
// instance "Glbl\sdrSrvDv00_mCmdMap". Empty for a channel or kind out of range.
std::string channelObjectName(const std::string& baseName, bool slave, Channel channel,
                              ObjectKind kind);

}  // namespace zovizid::ipc
