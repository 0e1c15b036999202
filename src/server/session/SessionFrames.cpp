// Frames from the page, and the frames written at once on the connection's
// worker: the pong and the close frames.
#include <cstring>

#include "core/platform/Clock.h"
#include "server/session/Session.h"

namespace sarv {
namespace {

constexpr int kOpcodeMask = 0x0F;
constexpr int kFinalFrame = 0x80;
constexpr int kReservedBits = 0x70;  // RSV1-3: no extension is agreed, so none may be set
constexpr int kControlBit = 0x08;    // close, ping, pong and the reserved control opcodes
constexpr size_t kMaxControlPayload = 125;
constexpr int kContinuation = 0;
constexpr int kText = 1;
constexpr int kBinary = 2;
constexpr int kClose = 8;
constexpr int kPing = 9;

}  // namespace

void Session::stampInput() {
    lastInput_.store(now());
}

bool Session::onFrame(int flags, const char* data, size_t length) {
    const bool keep = takeFrame(flags, data, length);
    if (keep) paceIntake();
    return keep;
}

// The worker's processor time since it last came back from this page's
// frame, the reading of this one included, is charged to the page; what is
// over its budget is waited out before the next frame is read.
void Session::paceIntake() {
    const int64_t cpu = IntakeBudget::threadCpuNs();
    const int64_t spent = intakeCpuMark_ < 0 ? 0 : cpu - intakeCpuMark_;
    intake_.pause(intake_.charge(spent, zovizid::platform::steadyNow()));
    intakeCpuMark_ = IntakeBudget::threadCpuNs();
}

bool Session::takeFrame(int flags, const char* data, size_t length) {
    // An ended session takes nothing more, and its connection ends with this
    // frame. Linux goes on queueing the peer's bytes after the socket's read
    // side is shut down (a read gives 0 only once the queue is empty), so a
    // page that keeps sending would otherwise keep the worker parsing, and
    // acting on, its messages.
    if (killReason_.load() != nullptr) return false;
    stampInput();
    const int opcode = flags & kOpcodeMask;
    const bool final = (flags & kFinalFrame) != 0;
    // What the WebSocket standard says fails the connection (RFC 6455 5.2
    // and 5.5): close 1002, protocol error.
    if ((flags & kReservedBits) != 0) {
        sendClose(1002, "reserved bits set");
        return false;
    }
    if ((opcode & kControlBit) != 0 && (!final || length > kMaxControlPayload)) {
        sendClose(1002, final ? "control frame over 125 bytes" : "fragmented control frame");
        return false;
    }
    if (opcode == kClose) return false;
    if (opcode == kPing) {
        (void)link_->writeMessage(WsOpcode::Pong, data, length);
        return true;
    }
    if (opcode == kBinary) {
        // Binary messages are ignored whole: their continuations too.
        inBinaryMessage_ = !final;
        return true;
    }
    if (opcode == kContinuation && inBinaryMessage_) {
        if (final) inBinaryMessage_ = false;
        return true;
    }
    if (opcode == kText) {
        inBinaryMessage_ = false;
        if (length > kMaxMessageBytes) {
            sendClose(1009, "message too big");
            return false;
        }
        frameBuffer_.assign(data, length);
    } else if (opcode == kContinuation) {
        if (frameBuffer_.size() + length > kMaxMessageBytes) {
            sendClose(1009, "message too big");
            return false;
        }
        frameBuffer_.append(data, length);
    } else {
        return true;  // pong and the reserved opcodes change nothing
    }
    if (!final) return true;
    std::string text;
    text.swap(frameBuffer_);
    return onMessage(std::move(text));
}

bool Session::sendClose(int code, const char* reason) {
    std::string payload;
    payload.push_back(static_cast<char>((code >> 8) & 0xFF));
    payload.push_back(static_cast<char>(code & 0xFF));
    if (reason != nullptr) payload.append(reason);
    return link_->writeMessage(WsOpcode::Close, payload.data(), payload.size()) >= 1;
}

}  // namespace sarv
