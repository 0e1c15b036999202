// The built-in responder's state, shared by its source files only.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/mdns/MdnsResponder.h"

namespace sarv {

// The record kinds, one bit each; each kind gives the records of one
// interface.
enum MdnsRecordKind : unsigned {
    HostA = 1,
    HostAaaa = 2,
    TypePtr = 4,
    ServicesPtr = 8,
    InstanceSrv = 16,
    InstanceTxt = 32,
};
inline constexpr int kMdnsKindCount = 6;
inline constexpr unsigned kMdnsAllKinds = 63;
// What a probe claims in its authority section.
inline constexpr unsigned kMdnsProbeKinds = HostA | HostAaaa | InstanceSrv | InstanceTxt;

// What the records of one received message showed.
struct MdnsFindings {
    bool isResponse = false;
    bool hostSeen = false;          // a response's A or AAAA record for our host name
    bool hostConflict = false;      // ... with an address that is none of ours
    bool instanceSeen = false;      // a response's SRV or TXT record for our instance name
    bool instanceConflict = false;  // ... an SRV with another port or target
    // From a query's authority section: each A or AAAA record for our host
    // name as its type byte (1 or 28) followed by its data.
    std::vector<std::string> peerHostRecords;
};

// Whether a host record key (type byte 1 or 28, then the address) holds an
// address of one of this host's interfaces.
bool isOwnHostKey(const MdnsInterfaces& interfaces, const std::string& key);

enum class ProbeState { Probing = 0, Announcing = 1, Idle = 2 };

// Everything but stopping, publishedName and the thread handle belongs to
// the responder's thread (or, without a thread, to whoever drives the steps).
struct MdnsResponder::State {
    std::string baseHost;
    std::string serviceType;
    std::string baseInstance;
    int port = 0;  // advertised as 16 bits
    std::string host;
    std::string instance;
    std::string hostFull;
    std::string typeFull;
    std::string instanceFull;
    int hostSuffix = 1;
    int instanceSuffix = 1;
    std::string txtKey = "path";
    std::string txtValue = "/";
    std::string servicesName = "_services._dns-sd._udp.local.";

    int socket4 = -1;
    int socket6 = -1;
    int wakePipe[2] = {-1, -1};  // read end, write end

    MdnsInterfaces interfaces;
    std::set<std::uint32_t> joined4;  // 224.0.0.251 joined on these interfaces
    std::set<std::uint32_t> joined6;  // ff02::fb joined on these interfaces

    ProbeState probeState = ProbeState::Probing;
    int probeCount = 0;  // probes or announcements sent in the current state
    bool announced = false;
    TimePoint nextEvent{};
    TimePoint nextRefresh{};

    // When each record kind was last multicast in an answer, per arrival
    // (interface index, family).
    std::map<std::pair<std::uint32_t, int>, std::array<TimePoint, kMdnsKindCount>> lastMulticast;
    double unicastTokens = 20.0;  // legacy unicast replies
    TimePoint unicastRefill{};

    int conflictCount = 0;
    int tieLosses = 0;
    bool tieLostThisRound = false;
    TimePoint lastConflict{};

    std::mt19937 random;

    std::atomic<bool> stopping{false};
    std::thread thread;

    std::mutex mutex;
    std::condition_variable changed;
    std::string publishedName;  // guarded by mutex; host + ".local" once announced

    std::array<std::uint8_t, kMdnsMaxMessage> receiveBuffer{};
    std::array<std::uint8_t, kMdnsMaxMessage> sendBuffer{};

    MdnsSeams seams;
    std::unique_ptr<MdnsSendSink> ownSink;  // the sockets, when no sink was given
    MdnsSendSink* sink = nullptr;
};

}  // namespace sarv
