/*
 * Defaults for transports without these features: do nothing, or return "cannot" or "unknown".
 */
#include "core/device/common/StreamTransport.h"

namespace zovizid::device {

void StreamTransport::drain() {}

int StreamTransport::clearStale() {
    return 1;
}

long StreamTransport::queuedPackets() {
    return -1;
}

void StreamTransport::interruptRead() {}

}  // namespace zovizid::device
