// The responder object, its interface table and group memberships, and the
// loop of its thread.
#include "server/mdns/MdnsResponder.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/mdns/MdnsResponderState.h"
#include "server/mdns/MdnsSockets.h"
#include "server/text/Utf8.h"

namespace sarv {
namespace {

// The interface table is reread at this interval. The timer step keeps its own deadline,
// nextEvent, and the thread sleeps until the earlier of the two.
constexpr auto kRefreshPeriod = std::chrono::seconds(30);
constexpr int kMaxDrawMs = 250;
constexpr std::int64_t kMaxPollMs = 30000;

// DNS names are joined from labels with dots, so a dot inside the instance name would split it
// into several labels: "web.v2" becomes the single label "web v2".
std::string withDotsAsSpaces(std::string s) {
    std::replace(s.begin(), s.end(), '.', ' ');
    return s;
}

void copyAddress(unsigned char* out, const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        std::memcpy(out, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    } else {
        std::memcpy(out, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    }
}

// Lists are compared position by position, so the same addresses in another order count as a
// change. Comparing 16 bytes works for IPv4 too, because the 12 bytes that copyAddress leaves
// alone stay zero from MdnsSubnet's initialisers.
bool sameInterface(const MdnsInterface& a, const MdnsInterface& b) {
    if (a.hasIPv4 != b.hasIPv4 || a.addresses.size() != b.addresses.size() ||
        a.subnets.size() != b.subnets.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.addresses.size(); ++i) {
        if (a.addresses[i].text != b.addresses[i].text) return false;
    }
    for (std::size_t i = 0; i < a.subnets.size(); ++i) {
        const MdnsSubnet& x = a.subnets[i];
        const MdnsSubnet& y = b.subnets[i];
        if (x.family != y.family || std::memcmp(x.address, y.address, 16) != 0 ||
            std::memcmp(x.mask, y.mask, 16) != 0) {
            return false;
        }
    }
    return true;
}

bool sameInterfaces(const MdnsInterfaces& a, const MdnsInterfaces& b) {
    if (a.size() != b.size()) return false;
    // Both maps are sorted by interface index and have equal size here, so one walk in step pairs
    // the entries and y cannot run past its end.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || !sameInterface(x->second, y->second)) return false;
    }
    return true;
}

}  // namespace

MdnsResponder::MdnsResponder(const std::string& host, const std::string& serviceType,
                             const std::string& instance, int port, MdnsSeams seams)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.baseHost = truncateUtf8(host, kMdnsMaxLabel);
    s.serviceType = serviceType;
    s.baseInstance = truncateUtf8(withDotsAsSpaces(instance), kMdnsMaxLabel);
    s.port = port;
    s.host = s.baseHost;
    s.instance = s.baseInstance;
    rebuildNames();
    std::random_device device("default");
    s.random.seed(device());
    s.seams = std::move(seams);
    if (s.seams.sink != nullptr) {
        s.sink = s.seams.sink;
    } else {
        s.ownSink = std::make_unique<MdnsSocketSink>(s.socket4, s.socket6);
        s.sink = s.ownSink.get();
    }
}

MdnsResponder::~MdnsResponder() {
    State& s = *state_;
    if (s.thread.joinable()) {
        // The flag is set before the byte is written, so the thread that the byte wakes finds it
        // at the top of its loop. The join must come before the descriptors are closed, because
        // run() sends the goodbye on its way out.
        s.stopping = true;
        const char zero = 0;
        (void)!::write(s.wakePipe[1], &zero, 1);
        s.thread.join();
    }
    for (int fd : {s.socket4, s.socket6, s.wakePipe[0], s.wakePipe[1]}) {
        if (fd != -1) ::close(fd);
    }
}

// Must run after each change of host or instance, since the full names are stored and not derived
// on use. Host "box", type "_http._tcp" and instance "Door" give "box.local.", "_http._tcp.local."
// and "Door._http._tcp.local.".
void MdnsResponder::rebuildNames() {
    State& s = *state_;
    s.hostFull = s.host + ".local.";
    s.typeFull = s.serviceType + ".local.";
    s.instanceFull = s.instance + "." + s.typeFull;
}

MdnsResponder::TimePoint MdnsResponder::now() const {
    return state_->seams.now ? state_->seams.now() : Clock::now();
}

MdnsResponder::Clock::duration MdnsResponder::drawDelay() const {
    State& s = *state_;
    int ms = s.seams.drawMs ? s.seams.drawMs() : std::uniform_int_distribution<int>(0, kMaxDrawMs)(s.random);
    // Keeps a draw supplied through the seams within the same 0 to 250 ms as the built-in
    // generator.
    ms = std::clamp(ms, 0, kMaxDrawMs);
    return std::chrono::milliseconds(ms);
}

void MdnsResponder::log(const std::string& line) const {
    if (state_->seams.log) {
        state_->seams.log(line);
    } else {
        std::fprintf(stderr, "vantrel-sarv: %s\n", line.c_str());
    }
}

void MdnsResponder::setPublishedName(const std::string& name, const std::string& logLine) {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.publishedName = name;
    }
    // Logged before the waiters wake, so that their own lines follow it.
    if (!logLine.empty()) log(logLine);
    s.changed.notify_all();
}

std::string MdnsResponder::publishedName(int waitMs) {
    State& s = *state_;
    // A negative wait counts as zero: the current name, possibly empty, is then returned without
    // waiting.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait_until(lock, deadline, [&] { return !s.publishedName.empty(); });
    return s.publishedName;
}

bool MdnsResponder::start() {
    State& s = *state_;
    s.socket4 = openMdnsSocket(AF_INET);
    s.socket6 = openMdnsSocket(AF_INET6);
    const bool noSocket = s.socket4 < 0 && s.socket6 < 0;
    // One open socket is enough to go on. On failure any socket already opened stays in the state,
    // and the destructor closes it.
    if (noSocket || ::pipe2(s.wakePipe, O_CLOEXEC) != 0) {
        if (!noSocket) s.wakePipe[0] = s.wakePipe[1] = -1;
        log(std::string("mDNS: cannot use UDP port 5353 (") + std::strerror(errno) + "); " + s.host +
            ".local is not published");
        return false;
    }
    // Runs on the caller's thread before the new one exists, so the interface table and the
    // deadlines are complete when run() first reads them.
    begin();
    s.thread = std::thread([this] { run(); });
    return true;
}

void MdnsResponder::begin() {
    State& s = *state_;
    s.interfaces = s.seams.readInterfaces ? s.seams.readInterfaces() : readInterfaces();
    syncMemberships();
    const TimePoint t = now();
    s.nextRefresh = t + kRefreshPeriod;
    s.probeState = ProbeState::Probing;
    s.probeCount = 0;
    // The random delay keeps hosts that start together, for example after a power cut, from
    // probing at the same moment.
    s.nextEvent = t + drawDelay();
}

MdnsResponder::TimePoint MdnsResponder::nextWake() const {
    return std::min(state_->nextEvent, state_->nextRefresh);
}

void MdnsResponder::runDue() {
    State& s = *state_;
    const TimePoint t = now();
    // The refresh goes first because it may set nextEvent to this same t. The test below then
    // passes, and the announcement on the changed interfaces starts in this call.
    if (t >= s.nextRefresh) refreshInterfaces(t);
    if (t >= s.nextEvent) timerStep(t);
}

void MdnsResponder::refreshInterfaces(TimePoint t) {
    State& s = *state_;
    s.nextRefresh = t + kRefreshPeriod;
    MdnsInterfaces fresh = s.seams.readInterfaces ? s.seams.readInterfaces() : readInterfaces();
    if (sameInterfaces(fresh, s.interfaces)) return;
    s.interfaces = std::move(fresh);
    // Answer times of interfaces that are gone would otherwise pile up on a
    // host whose interfaces come and go (containers, VPNs).
    for (auto it = s.lastMulticast.begin(); it != s.lastMulticast.end();) {
        it = s.interfaces.count(it->first.first) ? std::next(it) : s.lastMulticast.erase(it);
    }
    syncMemberships();
    // Names that are past probing are announced again from the first announcement, so that newly
    // arrived interfaces hear them. While probing is still under way its count and deadline are
    // left alone.
    if (s.probeState != ProbeState::Probing) {
        s.probeState = ProbeState::Announcing;
        s.probeCount = 0;
        s.nextEvent = t;
    }
}

// If getifaddrs fails the map stays empty, and the addresses collected below find no interface to
// attach to, so the result is empty as well.
MdnsInterfaces MdnsResponder::readInterfaces() {
    MdnsInterfaces map;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            const unsigned flags = it->ifa_flags;
            if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_LOOPBACK) != 0 ||
                (flags & IFF_POINTOPOINT) != 0) {
                continue;
            }
            const std::uint32_t index = ::if_nametoindex(it->ifa_name);
            if (index == 0) continue;
            // The system lists an interface once per address, so entries with the same index are
            // merged here. The entry is made before the address is looked at, which keeps
            // interfaces without any address in the table for the IPv6 group.
            MdnsInterface& iface = map[index];
            if (it->ifa_addr == nullptr) continue;
            const int family = it->ifa_addr->sa_family;
            if (family == AF_INET) iface.hasIPv4 = true;
            if (family != AF_INET && family != AF_INET6) continue;
            if (it->ifa_netmask == nullptr || it->ifa_netmask->sa_family != family) continue;
            MdnsSubnet subnet;
            subnet.family = family;
            copyAddress(subnet.address, it->ifa_addr);
            copyAddress(subnet.mask, it->ifa_netmask);
            iface.subnets.push_back(subnet);
        }
        ::freeifaddrs(list);
    }
    for (LocalAddress& a : collectLocalAddresses()) {
        // Addresses on interfaces that the flags above ruled out have no entry here and are
        // dropped.
        auto it = map.find(a.ifindex);
        if (it != map.end()) it->second.addresses.push_back(std::move(a));
    }
    return map;
}

// Brings the joined sets in line with the interface table, leaving before joining. An interface
// that only lost its IPv4 address leaves the IPv4 group and keeps the IPv6 one. Only successful
// joins are recorded, so a failed one is tried again at the next call.
void MdnsResponder::syncMemberships() {
    State& s = *state_;
    for (auto it = s.joined4.begin(); it != s.joined4.end();) {
        auto iface = s.interfaces.find(*it);
        if (iface == s.interfaces.end() || !iface->second.hasIPv4) {
            s.sink->leaveGroup(AF_INET, *it);
            it = s.joined4.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = s.joined6.begin(); it != s.joined6.end();) {
        if (s.interfaces.count(*it) == 0) {
            s.sink->leaveGroup(AF_INET6, *it);
            it = s.joined6.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [index, iface] : s.interfaces) {
        if (s.sink->isOpen(AF_INET) && iface.hasIPv4 && s.joined4.count(index) == 0 &&
            s.sink->joinGroup(AF_INET, index)) {
            s.joined4.insert(index);
        }
        // IPv6 is joined on every usable interface, with or without an IPv6 address.
        if (s.sink->isOpen(AF_INET6) && s.joined6.count(index) == 0 && s.sink->joinGroup(AF_INET6, index)) {
            s.joined6.insert(index);
        }
    }
}

// Sends the first length bytes of sendBuffer, so the message must be built there beforehand. The
// same bytes go out over each family whose group is joined on the interface; a length of zero
// sends nothing.
void MdnsResponder::sendMulticast(std::uint32_t ifindex, std::size_t length) {
    State& s = *state_;
    if (length == 0) return;
    if (s.sink->isOpen(AF_INET) && s.joined4.count(ifindex)) {
        s.sink->sendToGroup(AF_INET, ifindex, s.sendBuffer.data(), length);
    }
    if (s.sink->isOpen(AF_INET6) && s.joined6.count(ifindex)) {
        s.sink->sendToGroup(AF_INET6, ifindex, s.sendBuffer.data(), length);
    }
}

void MdnsResponder::run() {
    State& s = *state_;
    (void)pthread_setname_np(pthread_self(), "mdns-responder");
    for (;;) {
        if (s.stopping) {
            sendGoodbye();
            return;
        }
        runDue();
        // Measured after runDue(), because the steps it runs move the deadlines.
        const std::int64_t left =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextWake() - now()).count();
        // The cast above drops fractions of a millisecond, so one is added: with 0.4 ms left, left
        // is 0 and the wait is 1 ms, where a timeout of 0 would spin until the deadline. With 12.7
        // ms left it waits 13 ms.
        const int timeoutMs = left < 0 ? 0 : static_cast<int>(std::min(left + 1, kMaxPollMs));
        // poll() ignores entries with a negative descriptor and reports no events for them, so a
        // family whose socket could not be opened needs no special case.
        pollfd fds[3] = {{s.socket4, POLLIN, 0}, {s.socket6, POLLIN, 0}, {s.wakePipe[0], POLLIN, 0}};
        // A timeout or an interrupted wait goes back to the top, where the stop flag and the
        // deadlines are checked again.
        if (::poll(fds, 3, timeoutMs) <= 0) continue;
        // The pipe's byte is never read: it only ends the wait.
        const std::pair<int, int> sockets[2] = {{0, AF_INET}, {1, AF_INET6}};
        // At most one message is taken from each socket per round. poll() reports the socket again
        // while more are queued, so a burst of packets does not hold up the timers or the stop.
        for (const auto& [slot, family] : sockets) {
            if ((fds[slot].revents & POLLIN) == 0) continue;
            const MdnsReceived got =
                receiveMdnsMessage(fds[slot].fd, s.receiveBuffer.data(), s.receiveBuffer.size());
            if (got.length == 0) continue;
            handlePacket(s.receiveBuffer.data(), got.length, family, got.ifindex, got.ttl,
                         reinterpret_cast<const sockaddr*>(&got.source), got.sourceLength);
        }
    }
}

}  // namespace sarv
