// mDNS messages in the DNS wire format: the records and questions the
// responder writes, the builder that lays a message out with name
// compression, and the reader of names in received messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarv {

// Every message is built in, and received into, a buffer of this size.
inline constexpr std::size_t kMdnsMaxMessage = 9000;
inline constexpr std::size_t kMdnsHeaderBytes = 12;
inline constexpr std::size_t kMdnsMaxLabel = 63;

enum MdnsType : std::uint16_t {
    kMdnsTypeA = 1,
    kMdnsTypePtr = 12,
    kMdnsTypeTxt = 16,
    kMdnsTypeAaaa = 28,
    kMdnsTypeSrv = 33,
    kMdnsTypeAny = 255,
};

inline constexpr std::uint16_t kMdnsClassIn = 1;
// In a record's class: only this host owns the record (cache flush); in a
// question's class: a unicast response is asked for.
inline constexpr std::uint16_t kMdnsTopBit = 0x8000;
inline constexpr std::uint16_t kMdnsFlagsResponse = 0x8400;  // response, authoritative answer
// Legacy unicast replies carry TTLs of at most this many seconds.
inline constexpr std::uint32_t kMdnsLegacyMaxTtl = 10;

struct MdnsQuestion {
    std::string name;  // text form, trailing dot
    std::uint16_t type = 0;
    std::uint16_t qclass = 0;
};

// One resource record to write. The names are views of names the caller
// keeps alive until the message is built.
struct MdnsRecord {
    std::string_view name;
    int type = 0;
    unsigned char address[16] = {};  // A: the first 4 bytes; AAAA: all 16
    std::string_view target;         // PTR and SRV
    std::uint16_t priority = 0;      // SRV
    std::uint16_t weight = 0;        // SRV
    std::uint16_t srvPort = 0;       // SRV
    std::string_view txtKey;         // TXT: one string, key "=" value
    std::string_view txtValue;
    std::uint16_t rrclass = kMdnsClassIn;
    std::uint32_t ttl = 0;  // seconds
};

struct MdnsMessageParts {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<MdnsQuestion> questions;
    std::vector<MdnsRecord> answers;
    std::vector<MdnsRecord> authority;
    std::vector<MdnsRecord> additional;
};

// Offsets of labels already written in one message; the oldest entry is
// overwritten once all 16 are in use.
struct NameCompression {
    static constexpr int kEntries = 16;
    std::uint16_t offsets[kEntries] = {};
    int used = 0;  // at most kEntries
    int next = 0;  // where the next offset goes, 0 to kEntries - 1
};

// Writes the name (text form, one trailing dot allowed) at pos, compressed
// against the table, within the first kMdnsMaxMessage bytes of message.
// Returns the position after it, or nothing when it does not fit.
std::optional<std::size_t> encodeMdnsName(std::uint8_t* message, std::size_t pos, std::string_view name,
                                          NameCompression& table);

// Writes the whole message into buffer (kMdnsMaxMessage bytes). With legacy
// set, every TTL is at most kMdnsLegacyMaxTtl and no class keeps its
// cache-flush bit. Returns the length, or 0 when the message does not fit.
std::size_t writeMdnsMessage(std::uint8_t* buffer, const MdnsMessageParts& parts, bool legacy);

// A name read from a received message.
struct MdnsNameRead {
    bool valid = false;
    std::string text;     // labels each followed by "."; at most kMdnsMaxNameText bytes
    std::size_t end = 0;  // offset after the name in place (root byte or first pointer)
};

inline constexpr std::size_t kMdnsMaxNameText = 256;

// Reads the name at offset of a received message, following compression
// pointers; never reads outside [message, message + length).
MdnsNameRead readMdnsName(const std::uint8_t* message, std::size_t length, std::size_t offset);

// The text form of the name at offset, empty when the name is malformed.
std::string decodeMdnsName(const std::uint8_t* message, std::size_t length, std::size_t offset);

// Names compare equal ignoring the case of ASCII letters only.
bool sameMdnsName(std::string_view a, std::string_view b);

inline std::uint16_t readBig16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace sarv
