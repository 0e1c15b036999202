// A session's construction, its end and its destruction.
#include "server/session/Session.h"

#include <pthread.h>

#include <cstdio>

#include "server/hub/Hub.h"
#include "server/net/AddressText.h"
#include "server/net/TunnelPeer.h"
#include "server/session/PeerSocket.h"
#include "server/text/LogLine.h"

namespace sarv {
namespace {

std::atomic<uint32_t> nextSessionId{1};

}  // namespace

Session::Session(Hub& hub, std::unique_ptr<SessionLink> link) : hub_(hub), link_(std::move(link)) {
    id_ = nextSessionId.fetch_add(1);

    const PeerInfo& peer = link_->peer();
    if (peer.known) {
        socketFd_ = findPeerSocket(peer.remoteAddress, peer.remotePort, peer.serverPort);
        const std::string& tunnelPeer = hub_.options().tunnelPeer;
        const TunnelRoute route =
            tunnelRoute(peer.remoteAddress, peer.cfConnectingIp, tunnelPeer, hub_.tunnelOn());
        peerText_ = peer.remoteAddress;
        if (route.fromTunnelPeer && !peer.cfConnectingIp.empty()) {
            peerText_.insert(0, peer.cfConnectingIp + " (through ");
            peerText_.push_back(')');
        }
        clientAddress_ =
            normaliseAddress(clientAddressText(peer.remoteAddress, peer.cfConnectingIp, tunnelPeer));
        if (route.throughTunnel) origin_ = Origin::Tunnel;
    } else {
        peerText_.push_back('?');
    }

    connectedAt_ = now();
    lineFrom_ = connectedAt_;
    lastInput_.store(connectedAt_);
    lastOutput_.store(connectedAt_);

    const double highest = hub_.maxMargin(origin_);
    margin_.store(highest);
    for (TunerStream& stream : streams_) {
        stream.engine->setMargin(highest);
        // The worker that queued the packet rings; the engines are destroyed
        // (their workers joined) before queueLock_ and sendWake_.
        stream.engine->setPacketsQueuedHook([this, &stream] { ringForPacket(stream); });
        // The send thread writes each packet's frame header and tuner byte
        // in front of it and the packets' storage goes out as it is.
        stream.engine->setPacketFront(kPacketFront);
    }
    for (const std::unique_ptr<ChanTap>& tap : taps_) {
        tap->setMargin(highest);
        // As the engines' hooks: the taps' workers are joined before queueLock_ goes.
        tap->setPacketsHook([this] { ringForChannels(); });
    }

    callsThread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sarv-calls");
        callsLoop();
    });
    sendThread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sarv-send");
        sendLoop();
    });
    logLine("session %u: connected from %s", id_, peerText_.c_str());
}

Session::~Session() {
    finish();
    // The engines stop their workers as they are destroyed; the receiver was
    // left by the calls thread on its way out, which ended the channels. A
    // tap that still held a bank would leave the receiver's stage pointing
    // at it: released here while the receiver is still held.
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        for (const std::unique_ptr<ChanTap>& tap : taps_) tap->endAll(textQueue_, "stopped");
    }
    std::lock_guard<std::mutex> lock(rxLock_);
    rx_.reset();
}

int64_t Session::now() const {
    return hub_.steadyNowNs();
}

void Session::finish() {
    std::lock_guard<std::mutex> once(finishLock_);
    if (finished_) return;
    finished_ = true;
    {
        std::lock_guard<std::mutex> lock(callLock_);
        callsStop_ = true;
    }
    callWake_.notify_all();
    if (callsThread_.joinable()) callsThread_.join();
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        sendStop_.store(true);
    }
    sendWake_.notify_all();
    if (sendThread_.joinable()) sendThread_.join();

    const char* reason = killReason_.load();
    logLine("session %u: %s disconnected (%s) after %s", id_, peerText_.c_str(), reason ? reason : "closed",
            durationText(now() - connectedAt_).c_str());
}

std::shared_ptr<SessionReceiver> Session::sharedRx() {
    std::lock_guard<std::mutex> lock(rxLock_);
    return rx_;
}

std::string durationText(int64_t ns) {
    char text[64];
    const long seconds = static_cast<long>(ns / 1'000'000'000);
    if (ns > 3'599'999'999'999) {
        std::snprintf(text, sizeof text, "%ld h %ld min", seconds / 3600, (seconds / 60) % 60);
    } else if (ns > 59'999'999'999) {
        std::snprintf(text, sizeof text, "%ld min %ld s", seconds / 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld s", seconds < 0 ? 0 : seconds);
    }
    return text;
}

}  // namespace sarv
