// A stand-in for libusb-1.0 that serves the emulated receivers, so that the
// real program and its real libusb back end run unchanged against them:
//
//   VS_FAKE_USB="RSP1A:1000AB1234:boot,RSP1:2000CD5678:offset=512,BLOG-V4:00000001"
//   LD_PRELOAD=.../libusb-1.0.so.0 program   (with VS_FAKE_USB in its environment)
//
// Each receiver is model:serial followed by options: "boot" (still in its
// boot loader), "offset=N" (the stream starts N bytes into a packet),
// "bus=N", "port=N", "unplug=N" (the receiver leaves the bus once it has sent
// N stream packets), "claims=N" (interface 0 can be claimed N times, later
// claims find it busy, as when another program took the receiver), "tone=HZ" and "level=DBFS" (its tone's offset and level),
// "overload=FROM-TO" (its front end clips from stream packet FROM until packet
// TO, or for good without "-TO"), "ctllog=PATH" (every control
// transfer appended to that file), "fail=REQ@N" (its control requests with
// bRequest REQ, in hexadecimal, fail with a stall once it has sent N stream
// packets). A model may also be an RTL2832U dongle row ("RTL-SDR",
// "BLOG-V4", ...; see sim/RtlDongle.cpp), which takes "bus=N", "port=N",
// "tuner=NAME" (another tuner fitted) and the fitted tuner's own options
// ("pll=never" for an E4000 that never locks, "vco=N" for the FC0012/FC0013
// VCO read-back, "cal=N" or "cal=never" for the FC2580's filter calibration).
// "AIRSPY" is an Airspy R2 and "AIRSPY-MINI" an Airspy Mini; they take
// "bus=N", "port=N" and "plain" (no 12-bit packing). "AIRSPYHF" is an Airspy HF+
// (taking "bus=N", "port=N" and "tone=HZ", a carrier at that RF). VS_FAKE_USB_SPEED scales the stream's
// pace (1: real time).
// Only what the back end and a listing need is served; the rest fails with
// LIBUSB_ERROR_NOT_SUPPORTED.

#include <libusb.h>

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/AirspyBoard.h"
#include "sim/AirspyHfBoard.h"
#include "sim/RtlDongle.h"
#include "sim/SimUsb.h"

struct libusb_context {
    int unused;
};

struct libusb_device {
    std::atomic<int> refs{1};
    zovizid::platform::UsbDeviceInfo info;
};

struct libusb_device_handle {
    libusb_device* device;
    std::unique_ptr<zovizid::platform::UsbDevice> sim;
};

namespace {

// Kept for the life of the process: completions may run until exit.
vs_sim::SimBus* g_bus = nullptr;
vs_sim::SimEnumerator* g_usb = nullptr;
std::mutex g_initMutex;
libusb_context g_context{};
// Receivers that unplug themselves after so many packets (read-only after start).
std::vector<std::pair<std::shared_ptr<vs_sim::ZudReceiver>, uint64_t>> g_unplugAt;
// Receivers whose front end clips over a span of packets (the list is
// read-only after start; `clipping` is what was last set).
struct ClipSpan {
    std::shared_ptr<vs_sim::ZudReceiver> rx;
    uint64_t from = 0, to = 0;  // to 0: never ends
    std::atomic<bool> clipping{false};
};
std::vector<std::unique_ptr<ClipSpan>> g_clipSpans;

// A request that starts failing once the receiver has streamed a while.
struct FailFrom {
    std::shared_ptr<vs_sim::ZudReceiver> rx;
    vs_sim::SimFaults faults;  // the receiver's own, with the request to fail
    uint64_t from = 0;
    std::atomic<bool> armed{false};
};
std::vector<std::unique_ptr<FailFrom>> g_failFrom;

void followFailFrom() {
    for (auto& f : g_failFrom) {
        if (f->rx->packetsSent() >= f->from && !f->armed.exchange(true)) f->rx->setFaults(f->faults);
    }
}

void followClipSpans() {
    for (auto& span : g_clipSpans) {
        const uint64_t sent = span->rx->packetsSent();
        const bool wanted = sent >= span->from && (span->to == 0 || sent < span->to);
        if (span->clipping.exchange(wanted) == wanted) continue;
        vs_sim::SimSignal signal = span->rx->signal();
        signal.clipping = wanted;
        span->rx->setSignal(signal);
    }
}

void plugFromSpec(const std::string& spec) {
    std::stringstream in(spec);
    std::string field, model, serial;
    std::getline(in, model, ':');
    std::getline(in, serial, ':');
    bool boot = false;
    bool plain = false;
    vs_sim::SimFaults faults;
    unsigned bus = 1, port = 1;
    uint64_t unplugAt = 0;
    std::unique_ptr<ClipSpan> clip;
    std::unique_ptr<FailFrom> failFrom;
    const vs_sim::SimTuner* tuner = nullptr;
    std::vector<std::string> tunerOptions;
    std::string controlLog;
    bool toneSet = false, levelSet = false;
    double toneHz = 0.0, levelDbfs = 0.0;
    while (std::getline(in, field, ':')) {
        if (field == "boot") boot = true;
        else if (field == "plain") plain = true;
        else if (field.rfind("tuner=", 0) == 0) tuner = vs_sim::findSimTuner(field.c_str() + 6);
        else if (field.rfind("offset=", 0) == 0) faults.startOffsetBytes = static_cast<uint32_t>(std::atoi(field.c_str() + 7));
        else if (field.rfind("bus=", 0) == 0) bus = static_cast<unsigned>(std::atoi(field.c_str() + 4));
        else if (field.rfind("port=", 0) == 0) port = static_cast<unsigned>(std::atoi(field.c_str() + 5));
        else if (field.rfind("unplug=", 0) == 0) unplugAt = std::strtoull(field.c_str() + 7, nullptr, 10);
        else if (field.rfind("claims=", 0) == 0) faults.claimsAllowed = std::atoi(field.c_str() + 7);
        else if (field.rfind("ctllog=", 0) == 0) controlLog = field.substr(7);
        else if (field.rfind("overload=", 0) == 0) {
            clip = std::make_unique<ClipSpan>();
            char* end = nullptr;
            clip->from = std::strtoull(field.c_str() + 9, &end, 10);
            if (*end == '-') clip->to = std::strtoull(end + 1, nullptr, 10);
        }
        else if (field.rfind("fail=", 0) == 0) {
            failFrom = std::make_unique<FailFrom>();
            char* end = nullptr;
            failFrom->faults.failRequest = static_cast<int>(std::strtol(field.c_str() + 5, &end, 16));
            if (*end == '@') failFrom->from = std::strtoull(end + 1, nullptr, 10);
        }
        else if (field.rfind("tone=", 0) == 0) toneSet = true, toneHz = std::atof(field.c_str() + 5);
        else if (field.rfind("level=", 0) == 0) levelSet = true, levelDbfs = std::atof(field.c_str() + 6);
        else tunerOptions.push_back(field);
    }
    if (const vs_sim::DongleRow* row = vs_sim::findDongleRow(model.c_str())) {
        auto dongle = std::make_shared<vs_sim::RtlDongle>(*row, tuner ? *tuner : row->tuner, serial);
        for (const std::string& option : tunerOptions) dongle->setTunerOption(option);
        g_bus->plugDevice(dongle, static_cast<uint8_t>(bus), static_cast<uint8_t>(port));
        return;
    }
    if (model == "AIRSPY" || model == "AIRSPY-MINI") {
        vs_sim::AirspyKnobs knobs;
        if (model == "AIRSPY-MINI") knobs.version = "AirSpy MINI v1.0.0-rc10-6 2023-06-02";
        if (plain) knobs.refused.insert(26);
        g_bus->plugDevice(std::make_shared<vs_sim::AirspyBoard>(serial, knobs), static_cast<uint8_t>(bus),
                          static_cast<uint8_t>(port));
        return;
    }
    if (model == "AIRSPYHF") {
        auto hf = std::make_shared<vs_sim::AirspyHfBoard>(serial);
        if (toneSet) hf->setSignal(vs_sim::AirspyHfSignal{{{toneHz, 0.1}}, 0.0, 0.0, 0.0, 0.0, 0.001});
        g_bus->plugDevice(hf, static_cast<uint8_t>(bus), static_cast<uint8_t>(port));
        return;
    }
    auto rx = g_bus->plug(model.c_str(), serial, boot, static_cast<uint8_t>(bus), static_cast<uint8_t>(port));
    if (!rx) return;
    rx->setFaults(faults);
    if (toneSet || levelSet) {
        vs_sim::SimSignal signal = rx->signal();
        if (toneSet) signal.toneOffsetHz = toneHz;
        if (levelSet) signal.toneDbfs = levelDbfs;
        rx->setSignal(signal);
    }
    if (!controlLog.empty()) rx->setControlLogFile(controlLog);
    if (unplugAt) g_unplugAt.emplace_back(rx, unplugAt);
    if (clip) {
        clip->rx = rx;
        g_clipSpans.push_back(std::move(clip));
    }
    if (failFrom) {
        const int request = failFrom->faults.failRequest;
        failFrom->faults = faults;
        failFrom->faults.failRequest = request;
        failFrom->rx = rx;
        g_failFrom.push_back(std::move(failFrom));
    }
}

void startBus() {
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (g_bus) return;
    const char* speed = std::getenv("VS_FAKE_USB_SPEED");
    g_bus = new vs_sim::SimBus(speed ? std::atof(speed) : 1.0);
    g_usb = new vs_sim::SimEnumerator(*g_bus);
    const char* spec = std::getenv("VS_FAKE_USB");
    std::stringstream in(spec ? spec : "");
    std::string one;
    while (std::getline(in, one, ','))
        if (!one.empty()) plugFromSpec(one);
}

// Lives in front of every libusb_transfer this library hands out.
struct TransferHeader {
    std::unique_ptr<zovizid::platform::UsbTransfer> sim;
    libusb_device_handle* owner = nullptr;
    int maxIso = 0;
};

constexpr size_t kHeaderBytes = (sizeof(TransferHeader) + 15) / 16 * 16;

TransferHeader* headerOf(libusb_transfer* t) {
    return reinterpret_cast<TransferHeader*>(reinterpret_cast<char*>(t) - kHeaderBytes);
}

void completeTransfer(zovizid::platform::UsbTransfer* sim) {
    for (auto& [rx, after] : g_unplugAt)
        if (rx->packetsSent() >= after) g_bus->unplug(rx);
    followClipSpans();
    followFailFrom();
    auto* t = static_cast<libusb_transfer*>(sim->context);
    t->status = static_cast<libusb_transfer_status>(sim->status);
    t->actual_length = sim->actualLength;
    const int n = std::min<int>(t->num_iso_packets, static_cast<int>(sim->isoPackets.size()));
    for (int i = 0; i < n; ++i) {
        t->iso_packet_desc[i].actual_length = sim->isoPackets[static_cast<size_t>(i)].actualLength;
        t->iso_packet_desc[i].status = static_cast<libusb_transfer_status>(sim->isoPackets[static_cast<size_t>(i)].status);
    }
    if (t->callback) t->callback(t);
}

unsigned toMs(const timeval* tv) {
    if (!tv) return 60000;
    return static_cast<unsigned>(tv->tv_sec * 1000 + tv->tv_usec / 1000);
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    startBus();
    if (ctx) *ctx = &g_context;
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context*) {}

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return 0; }

void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}

const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    static const libusb_version v{1, 0, 26, 0, "", "emulated"};
    return &v;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    return capability == LIBUSB_CAP_HAS_CAPABILITY || capability == LIBUSB_CAP_HAS_HOTPLUG ||
           capability == LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER;
}

const char* LIBUSB_CALL libusb_error_name(int code) {
    switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    default: return "LIBUSB_ERROR_OTHER";
    }
}

const char* LIBUSB_CALL libusb_strerror(int code) { return libusb_error_name(code); }

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    startBus();
    const auto infos = g_bus->listAll();
    auto** out = static_cast<libusb_device**>(std::calloc(infos.size() + 1, sizeof(libusb_device*)));
    if (!out) return LIBUSB_ERROR_NO_MEM;
    for (size_t i = 0; i < infos.size(); ++i) {
        out[i] = new libusb_device;
        out[i]->info = infos[i];
    }
    *list = out;
    return static_cast<ssize_t>(infos.size());
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    dev->refs.fetch_add(1);
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (dev && dev->refs.fetch_sub(1) == 1) delete dev;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unrefDevices) {
    if (!list) return;
    if (unrefDevices)
        for (libusb_device** d = list; *d; ++d) libusb_unref_device(*d);
    std::free(list);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = dev->info.vendorId;
    desc->idProduct = dev->info.productId;
    desc->bcdDevice = dev->info.deviceVersion;
    desc->iSerialNumber = dev->info.serialIndex;
    desc->bNumConfigurations = 1;
    return 0;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) { return dev->info.bus; }
uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) { return dev->info.port; }
uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) { return dev->info.address; }
int LIBUSB_CALL libusb_get_device_speed(libusb_device*) { return LIBUSB_SPEED_HIGH; }
libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device*) { return nullptr; }

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int length) {
    if (length < 1) return LIBUSB_ERROR_OVERFLOW;
    ports[0] = dev->info.port;
    return 1;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    int err = 0;
    auto sim = g_usb->open(dev->info, &err);
    if (!sim) return err;
    *handle = new libusb_device_handle{libusb_ref_device(dev), std::move(sim)};
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h) {
    if (!h) return;
    libusb_unref_device(h->device);
    delete h;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) { return h->device; }

int LIBUSB_CALL libusb_wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle**) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* h, int* config) {
    return h->sim->getConfiguration(config);
}
int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* h, int config) {
    return h->sim->setConfiguration(config);
}
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int i) { return h->sim->claimInterface(i); }
int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int i) { return h->sim->releaseInterface(i); }
int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* h, int i, int alt) {
    return h->sim->setInterfaceAltSetting(i, alt);
}
int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* h, unsigned char endpoint) { return h->sim->clearHalt(endpoint); }
int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* h, int i) { return h->sim->kernelDriverActive(i); }
int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_FOUND; }
int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_FOUND; }
int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
unsigned char* LIBUSB_CALL libusb_dev_mem_alloc(libusb_device_handle*, size_t) { return nullptr; }
int LIBUSB_CALL libusb_dev_mem_free(libusb_device_handle*, unsigned char*, size_t) { return LIBUSB_ERROR_NOT_SUPPORTED; }

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index, unsigned char* data,
                                                   int length) {
    return h->sim->getStringDescriptorAscii(index, data, length);
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* h, uint8_t requestType, uint8_t request,
                                        uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                        unsigned int timeout) {
    return h->sim->controlTransfer(requestType, request, value, index, data, length, timeout);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                                     int* transferred, unsigned int timeout) {
    return h->sim->bulkTransfer(endpoint, data, length, transferred, timeout);
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
    if (isoPackets < 0) return nullptr;
    const size_t bytes = kHeaderBytes + sizeof(libusb_transfer) +
                         static_cast<size_t>(isoPackets) * sizeof(libusb_iso_packet_descriptor);
    void* raw = std::calloc(1, bytes);
    if (!raw) return nullptr;
    auto* header = new (raw) TransferHeader;
    header->maxIso = isoPackets;
    auto* t = reinterpret_cast<libusb_transfer*>(static_cast<char*>(raw) + kHeaderBytes);
    t->num_iso_packets = isoPackets;
    return t;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* t) {
    if (!t) return;
    TransferHeader* header = headerOf(t);
    header->~TransferHeader();
    std::free(header);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* t) {
    TransferHeader* header = headerOf(t);
    libusb_device_handle* h = t->dev_handle;
    if (!h || t->num_iso_packets > header->maxIso) return LIBUSB_ERROR_INVALID_PARAM;
    const bool iso = t->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
    const size_t packets = iso ? static_cast<size_t>(t->num_iso_packets) : 0;
    if (!header->sim || header->owner != h || header->sim->isoPackets.size() != packets) {
        header->sim = h->sim->allocTransfer(static_cast<int>(packets));
        header->owner = h;
    }
    zovizid::platform::UsbTransfer& s = *header->sim;
    s.type = iso ? zovizid::platform::kUsbTransferIso : zovizid::platform::kUsbTransferBulk;
    s.endpoint = t->endpoint;
    s.timeout = t->timeout;
    s.buffer = t->buffer;
    s.length = t->length;
    s.isoPacketLength = packets ? static_cast<int32_t>(t->iso_packet_desc[0].length) : 0;
    s.callback = completeTransfer;
    s.context = t;
    return h->sim->submitTransfer(s);
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* t) {
    TransferHeader* header = headerOf(t);
    if (!header->sim || !header->owner) return LIBUSB_ERROR_NOT_FOUND;
    return header->owner->sim->cancelTransfer(*header->sim);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context*, struct timeval* tv) {
    return g_bus ? g_bus->handleEvents(toMs(tv)) : 0;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int*) {
    return libusb_handle_events_timeout(ctx, tv);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) {
    timeval tv{60, 0};
    return libusb_handle_events_timeout(ctx, &tv);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int*) { return libusb_handle_events(ctx); }

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context*) {
    if (g_bus) g_bus->interrupt();
}

}  // extern "C"
#pragma GCC visibility pop
