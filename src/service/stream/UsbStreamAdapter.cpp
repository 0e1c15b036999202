/*
 * Passes the driver's stream calls to the engine it owns, with the results unchanged, except that
 * drain drops its result. clearStale answers 0 without asking the engine. Destroying the adapter
 * destroys the engine with it.
 */
#include "service/stream/UsbStreamAdapter.h"

namespace zovizid::service::stream {

UsbStreamAdapter::UsbStreamAdapter(platform::UsbDevice* usb, stream::StreamTransport::Callbacks callbacks)
    : engine_(usb, std::move(callbacks)) {}

UsbStreamAdapter::~UsbStreamAdapter() = default;

int UsbStreamAdapter::start(uint8_t kind) { return engine_.start(kind); }

int UsbStreamAdapter::stop() { return engine_.stop(); }

void UsbStreamAdapter::drain() { engine_.drain(); }

int UsbStreamAdapter::clearStale() { return 0; }

int UsbStreamAdapter::read(uint8_t* destination, size_t packets, unsigned timeoutMs) {
    return engine_.readPackets(destination, packets, timeoutMs);
}

long UsbStreamAdapter::queuedPackets() { return engine_.queuedPackets(); }

}  // namespace zovizid::service::stream
