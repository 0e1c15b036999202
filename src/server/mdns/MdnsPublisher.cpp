// Publishing through the Avahi daemon (the only file that includes Avahi),
// and the fall-back to the built-in responder.
//
// Lock order: Avahi's poll lock, then Impl::mutex. Avahi's callbacks run
// under the poll lock (or inside avahi_client_new before the poll thread
// runs) and take mutex only to change publishedName; the watcher releases
// mutex before it takes the poll lock.
#include "server/mdns/Mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <netinet/in.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "server/mdns/MdnsResponder.h"
#include "server/net/LocalAddresses.h"

namespace sarv {
namespace {

constexpr auto kAddressCheckPeriod = std::chrono::seconds(30);

bool sameAddresses(const std::vector<LocalAddress>& a, const std::vector<LocalAddress>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].ifindex != b[i].ifindex || a[i].text != b[i].text) return false;
    }
    return true;
}

AvahiAddress avahiAddressOf(const LocalAddress& entry) {
    AvahiAddress a{};
    if (entry.family == AF_INET) {
        a.proto = AVAHI_PROTO_INET;
        std::memcpy(&a.data.ipv4.address, entry.address, 4);
    } else {
        a.proto = AVAHI_PROTO_INET6;
        std::memcpy(a.data.ipv6.address, entry.address, 16);
    }
    return a;
}

}  // namespace

struct Mdns::Impl {
    // Touched only under the poll lock or before the poll thread runs.
    std::string name;
    std::string serviceType;
    std::string instanceName;
    int port = 0;
    std::unique_ptr<MdnsResponder> responder;  // null while Avahi is used
    std::vector<LocalAddress> addresses;       // last published through Avahi
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;  // made at the first publication, freed with the client

    std::mutex mutex;
    std::condition_variable changed;
    std::string publishedName;  // guarded by mutex; "NAME.local", empty while nothing is published
    bool stop = false;          // guarded by mutex; ends the watcher
    std::thread watcher;

    bool startAvahi();
    void publish(AvahiClient* c);
    bool addRecords();  // false: the host name is taken
    void renameHost();
    void setPublished(const std::string& full);
    void watch();

    static void onClientState(AvahiClient* c, AvahiClientState state, void* userdata);
    static void onGroupState(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata);
};

Mdns::Mdns(const std::string& name, const std::string& serviceType, const std::string& instanceName, int port)
    : impl_(std::make_unique<Impl>()) {
    impl_->name = name;
    impl_->serviceType = serviceType;
    impl_->instanceName = instanceName;
    impl_->port = port;
}

Mdns::~Mdns() {
    Impl& m = *impl_;
    if (m.poll != nullptr) {
        {
            std::lock_guard<std::mutex> lock(m.mutex);
            m.stop = true;
        }
        m.changed.notify_all();
        if (m.watcher.joinable()) m.watcher.join();
        avahi_threaded_poll_stop(m.poll);
        // The daemon withdraws the records of a client that goes away.
        if (m.client != nullptr) avahi_client_free(m.client);
        avahi_threaded_poll_free(m.poll);
    }
    m.responder.reset();  // sends its goodbye
}

bool Mdns::start() {
    Impl& m = *impl_;
    m.addresses = collectLocalAddresses();
    if (m.startAvahi()) return true;
    std::fprintf(stderr, "vantrel-sarv: mDNS: no Avahi daemon; the built-in responder publishes %s.local\n",
                 m.name.c_str());
    m.responder = std::make_unique<MdnsResponder>(m.name, m.serviceType, m.instanceName, m.port);
    if (!m.responder->start()) {
        m.responder.reset();
        return false;
    }
    return true;
}

std::string Mdns::publishedName(int waitMs) {
    Impl& m = *impl_;
    if (m.responder) return m.responder->publishedName(waitMs);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    std::unique_lock<std::mutex> lock(m.mutex);
    m.changed.wait_until(lock, deadline, [&] { return !m.publishedName.empty(); });
    return m.publishedName;
}

bool Mdns::Impl::startAvahi() {
    poll = avahi_threaded_poll_new();
    if (poll == nullptr) return false;
    int error = 0;
    client = avahi_client_new(avahi_threaded_poll_get(poll), static_cast<AvahiClientFlags>(0), onClientState,
                              this, &error);
    if (client == nullptr || avahi_threaded_poll_start(poll) < 0) {
        if (client != nullptr) avahi_client_free(client);
        avahi_threaded_poll_free(poll);
        client = nullptr;
        poll = nullptr;
        group = nullptr;  // freed with its client
        return false;
    }
    watcher = std::thread([this] { watch(); });
    return true;
}

void Mdns::Impl::setPublished(const std::string& full) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        publishedName = full;
    }
    changed.notify_all();
}

void Mdns::Impl::publish(AvahiClient* c) {
    // A host name that Avahi refuses at once is replaced and tried again
    // here, not by calling ourselves, however many names are taken.
    for (;;) {
        if (group == nullptr) {
            group = avahi_entry_group_new(c, onGroupState, this);
            if (group == nullptr) return;
        }
        if (!avahi_entry_group_is_empty(group)) return;  // already committed
        if (addRecords()) return;
        renameHost();
    }
}

bool Mdns::Impl::addRecords() {
    const std::string host = name + ".local";
    for (const LocalAddress& entry : addresses) {
        const AvahiAddress address = avahiAddressOf(entry);
        const int rc =
            avahi_entry_group_add_address(group, static_cast<AvahiIfIndex>(entry.ifindex),
                                          entry.family == AF_INET ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6,
                                          AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &address);
        if (rc == AVAHI_ERR_COLLISION) return false;
    }
    while (avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                         static_cast<AvahiPublishFlags>(0), instanceName.c_str(),
                                         serviceType.c_str(), nullptr, host.c_str(),
                                         static_cast<std::uint16_t>(port), "path=/",
                                         static_cast<const char*>(nullptr)) == AVAHI_ERR_COLLISION) {
        char* alt = avahi_alternative_service_name(instanceName.c_str());
        if (alt == nullptr) break;
        instanceName = alt;
        avahi_free(alt);
    }
    const int rc = avahi_entry_group_commit(group);
    if (rc < 0) std::fprintf(stderr, "vantrel-sarv: mDNS: Avahi: %s\n", avahi_strerror(rc));
    return true;
}

void Mdns::Impl::renameHost() {
    char* alt = avahi_alternative_host_name(name.c_str());
    if (alt == nullptr) return;
    std::fprintf(stderr, "vantrel-sarv: mDNS: %s.local is taken on the network, trying %s.local\n",
                 name.c_str(), alt);
    name = alt;
    avahi_free(alt);
    setPublished("");
    if (group != nullptr) avahi_entry_group_reset(group);
}

void Mdns::Impl::onClientState(AvahiClient* c, AvahiClientState state, void* userdata) {
    Impl& m = *static_cast<Impl*>(userdata);
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            m.publish(c);
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // The daemon's own host name is changing; publication follows when
            // the client is running again.
            if (m.group != nullptr) avahi_entry_group_reset(m.group);
            break;
        case AVAHI_CLIENT_FAILURE:
            // The name is given up before the line says so: whoever reads the
            // line and then asks finds nothing published.
            {
                std::lock_guard<std::mutex> lock(m.mutex);
                m.publishedName.clear();
            }
            std::fprintf(stderr, "vantrel-sarv: mDNS: Avahi: %s; %s.local is no longer published\n",
                         avahi_strerror(avahi_client_errno(c)), m.name.c_str());
            m.changed.notify_all();
            break;
        default:
            break;
    }
}

void Mdns::Impl::onGroupState(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
    Impl& m = *static_cast<Impl*>(userdata);
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: {
            const std::string full = m.name + ".local";
            {
                std::lock_guard<std::mutex> lock(m.mutex);
                m.publishedName = full;
            }
            // Logged before the waiters wake, so that their own lines follow it.
            std::fprintf(stderr, "vantrel-sarv: mDNS: %s, service \"%s\" %s port %d\n", full.c_str(),
                         m.instanceName.c_str(), m.serviceType.c_str(), m.port);
            m.changed.notify_all();
            break;
        }
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Whichever record collided, the host is renamed.
            m.renameHost();
            m.publish(avahi_entry_group_get_client(g));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            std::fprintf(stderr, "vantrel-sarv: mDNS: Avahi: %s\n",
                         avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
            break;
        default:
            break;
    }
}

void Mdns::Impl::watch() {
    (void)pthread_setname_np(pthread_self(), "mdns-watcher");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + kAddressCheckPeriod;
        if (changed.wait_until(lock, deadline, [&] { return stop; })) return;
        lock.unlock();
        std::vector<LocalAddress> fresh = collectLocalAddresses();
        avahi_threaded_poll_lock(poll);
        if (!sameAddresses(fresh, addresses)) {
            addresses = std::move(fresh);
            if (group != nullptr && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING) {
                avahi_entry_group_reset(group);
                publish(client);
            }
        }
        avahi_threaded_poll_unlock(poll);
        lock.lock();
    }
}

}  // namespace sarv
