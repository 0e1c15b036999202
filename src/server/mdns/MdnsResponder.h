// The built-in mDNS responder: publishes NAME.local and the page service by
// Multicast DNS and DNS-SD on UDP port 5353 when no Avahi daemon runs. It
// probes for its names, announces them, answers queries for them, takes the
// next numbered name when another host holds one, and says goodbye at stop.
// It browses nothing and caches no other host's records.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/mdns/MdnsMessage.h"
#include "server/net/LocalAddresses.h"

namespace sarv {

struct MdnsSubnet {
    int family = 0;                  // AF_INET or AF_INET6
    unsigned char address[16] = {};  // IPv4 in the first 4 bytes
    unsigned char mask[16] = {};
};

// One interface the responder serves: up, multicast, neither loopback nor
// point-to-point.
struct MdnsInterface {
    bool hasIPv4 = false;
    std::vector<LocalAddress> addresses;  // in the address list's order
    std::vector<MdnsSubnet> subnets;
};

using MdnsInterfaces = std::map<std::uint32_t, MdnsInterface>;  // by interface index

// Where the responder's messages go and where its group memberships are
// made: its two sockets in the server, a recorder in tests.
class MdnsSendSink {
public:
    virtual ~MdnsSendSink() = default;
    // Whether the socket of this family is open.
    virtual bool isOpen(int family) const = 0;
    // Joins the family's mDNS group on the interface; true when joined
    // (already joined included).
    virtual bool joinGroup(int family, std::uint32_t ifindex) = 0;
    virtual void leaveGroup(int family, std::uint32_t ifindex) = 0;
    // Through the family's socket to the mDNS group, out of the interface.
    virtual void sendToGroup(int family, std::uint32_t ifindex, const std::uint8_t* message,
                             std::size_t length) = 0;
    // Through the family's socket to one address and port.
    virtual void sendTo(int family, const sockaddr* to, socklen_t toLength, const std::uint8_t* message,
                        std::size_t length) = 0;
};

// What the responder takes from its surroundings. Every member left empty
// gets the real thing: the steady clock, draws from the responder's own
// generator, the system's interfaces, standard error and its own sockets.
struct MdnsSeams {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now;
    std::function<int()> drawMs;  // a whole number of ms, 0 to 250
    std::function<MdnsInterfaces()> readInterfaces;
    std::function<void(const std::string&)> log;  // one line after "vantrel-sarv: ", no newline
    MdnsSendSink* sink = nullptr;                 // not owned
};

struct MdnsFindings;

class MdnsResponder {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    struct State;

    MdnsResponder(const std::string& host, const std::string& serviceType, const std::string& instance,
                  int port, MdnsSeams seams = {});
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    // Opens the sockets and the wake-up pipe and starts the thread; false
    // (with a log line) when neither socket nor the pipe can be had.
    bool start();

    // The full name in use ("vantrel.local"), waiting up to waitMs for one
    // to be announced; empty when none is.
    std::string publishedName(int waitMs);

    // The steps the thread runs, callable without sockets or thread (tests,
    // fuzzing): begin reads the interfaces and schedules the first probe;
    // runDue runs the interface refresh and the timer step when they are
    // due; handlePacket takes one received message; sendGoodbye withdraws
    // the records if they were announced. nextWake is when runDue has
    // something to do next.
    void begin();
    void runDue();
    void handlePacket(const std::uint8_t* message, std::size_t length, int family, std::uint32_t ifindex,
                      int ttl, const sockaddr* source, socklen_t sourceLength);
    void sendGoodbye();
    TimePoint nextWake() const;

    // This host's usable interfaces and their addresses and subnets.
    static MdnsInterfaces readInterfaces();

private:
    // Message building and records.
    std::size_t buildMessage(std::uint16_t id, std::uint16_t flags, std::vector<MdnsQuestion> questions,
                             std::vector<MdnsRecord> answers, std::vector<MdnsRecord> authority,
                             std::vector<MdnsRecord> additional, bool legacy);
    std::vector<MdnsRecord> buildRecords(unsigned kinds, std::uint32_t ifindex, bool goodbye) const;
    void rebuildNames();

    // Received messages.
    void examineRecord(int section, int type, const std::uint8_t* message, std::size_t length,
                       std::size_t nameOffset, std::size_t dataOffset, std::size_t dataLength,
                       MdnsFindings& findings) const;
    void answerQuery(const std::vector<MdnsQuestion>& questions, std::uint16_t id, bool fromProbe, int family,
                     std::uint32_t ifindex, const sockaddr* source, socklen_t sourceLength,
                     bool onLinkByAddress);

    // Probing, announcing and conflicts.
    std::size_t buildProbe(std::uint32_t ifindex);
    void timerStep(TimePoint now);
    void onResponse(const MdnsFindings& findings);
    void breakTie(const std::vector<std::string>& peerHostRecords, std::uint32_t ifindex);
    void onConflict(bool hostConflict, bool instanceConflict);
    void restartProbing(Clock::duration delay);
    void setPublishedName(const std::string& name, const std::string& logLine = "");

    // Interfaces, memberships and sending.
    void refreshInterfaces(TimePoint now);
    void syncMemberships();
    void sendMulticast(std::uint32_t ifindex, std::size_t length);
    void run();

    TimePoint now() const;
    Clock::duration drawDelay() const;
    void log(const std::string& line) const;

    std::unique_ptr<State> state_;
};

// How long probing waits after the conflictCount-th conflict of a series:
// nothing up to the 15th, then 5 s doubling per conflict up to 300 s.
MdnsResponder::Clock::duration mdnsConflictBackoff(int conflictCount);

}  // namespace sarv
