/*
 * Turns message parts into DNS wire bytes and reads names back out of received ones. Writing runs
 * through one Writer per message, which keeps the write position and the table of label offsets
 * that lets later names point at earlier ones. Each step checks for room before it writes, and the
 * first failure makes the whole message come out as length 0. Reading keeps no state: it follows
 * pointers with limits on hops and labels, so a name that loops is rejected.
 */
#include "server/mdns/MdnsMessage.h"

#include <algorithm>
#include <cstring>

namespace sarv {
namespace {

constexpr std::size_t kCapacity = kMdnsMaxMessage;
constexpr int kMaxPointerHops = 16;  // followed in a row, before a label
constexpr int kMaxLabels = 64;
constexpr std::uint8_t kPointerBits = 0xC0;

void putBig16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void putBig32(std::uint8_t* p, std::uint32_t v) {
    putBig16(p, v >> 16);
    putBig16(p + 2, v & 0xFFFF);
}

// The labels are views into name. Adjacent dots give an empty label, as in "a..b", which
// encodeMdnsName then refuses.
std::vector<std::string_view> splitLabels(std::string_view name) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dot = name.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
        labels.push_back(name.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels;
}

// Whether the name already written at offset consists of exactly the labels
// from first on, followed by the root label. The bytes are the builder's
// own, but are read with the same limits as received ones.
bool storedNameIs(const std::uint8_t* message, std::size_t offset,
                  const std::vector<std::string_view>& labels, std::size_t first) {
    std::size_t at = offset;
    std::size_t index = first;
    int hops = 0;
    for (;;) {
        if (at >= kCapacity) return false;
        const std::uint8_t b = message[at];
        if ((b & kPointerBits) == kPointerBits) {
            if (at + 1 >= kCapacity || ++hops > kMaxPointerHops) return false;
            at = static_cast<std::size_t>(((b & 0x3F) << 8) | message[at + 1]);
            continue;
        }
        if (b > kMdnsMaxLabel) return false;
        // The hop limit applies to pointers in a row. Loops that pass through labels end as well,
        // because each label read must match the next one wanted.
        hops = 0;
        // The stored name must end exactly where the wanted one does; a mere common beginning is
        // no match, since a pointer takes over everything up to the root.
        if (b == 0) return index == labels.size();
        if (index == labels.size() || at + 1 + b > kCapacity) return false;
        const std::string_view label = labels[index];
        if (label.size() != b || std::memcmp(message + at + 1, label.data(), b) != 0) return false;
        ++index;
        at += 1 + b;
    }
}

// Works as a ring: the 17th offset overwrites entry 0, while used stays at 16. Losing an entry
// only costs compression.
void remember(NameCompression& table, std::size_t offset) {
    table.offsets[table.next] = static_cast<std::uint16_t>(offset);
    table.used = std::min(table.used + 1, NameCompression::kEntries);
    table.next = (table.next + 1) % NameCompression::kEntries;
}

// Calls must follow wire order, header first, since each one appends at pos_. After a false return
// the buffer and table may hold half an item, so the writer must be given up.
class Writer {
public:
    Writer(std::uint8_t* buffer, bool legacy) : buf_(buffer), legacy_(legacy) {}

    bool header(const MdnsMessageParts& parts) {
        const std::size_t counts[4] = {parts.questions.size(), parts.answers.size(), parts.authority.size(),
                                       parts.additional.size()};
        putBig16(buf_, parts.id);
        putBig16(buf_ + 2, parts.flags);
        for (int i = 0; i < 4; ++i) {
            if (counts[i] > 0xFFFF) return false;
            putBig16(buf_ + 4 + 2 * i, static_cast<std::uint32_t>(counts[i]));
        }
        pos_ = kMdnsHeaderBytes;
        return true;
    }

    bool question(const MdnsQuestion& q) {
        if (!name(q.name) || !room(4)) return false;
        putBig16(buf_ + pos_, q.type);
        putBig16(buf_ + pos_ + 2, q.qclass);
        pos_ += 4;
        return true;
    }

    // The data length is known only after the data is written, as a compressed target may shrink
    // to 2 bytes. Its field is therefore skipped and filled in at the end.
    bool record(const MdnsRecord& r) {
        if (!name(r.name) || !room(10)) return false;
        std::uint16_t rrclass = r.rrclass;
        std::uint32_t ttl = r.ttl;
        if (legacy_) {
            // A legacy resolver does not know the flush bit and would read 0x8001 as a foreign
            // class.
            rrclass = static_cast<std::uint16_t>(rrclass & ~kMdnsTopBit);
            ttl = std::min(ttl, kMdnsLegacyMaxTtl);
        }
        putBig16(buf_ + pos_, static_cast<std::uint32_t>(r.type));
        putBig16(buf_ + pos_ + 2, rrclass);
        putBig32(buf_ + pos_ + 4, ttl);
        const std::size_t lengthAt = pos_ + 8;
        pos_ += 10;
        const std::size_t dataStart = pos_;
        if (!data(r)) return false;
        putBig16(buf_ + lengthAt, static_cast<std::uint32_t>(pos_ - dataStart));
        return true;
    }

    std::size_t length() const { return pos_; }

private:
    bool room(std::size_t n) const { return pos_ + n <= kCapacity; }

    bool name(std::string_view text) {
        const std::optional<std::size_t> end = encodeMdnsName(buf_, pos_, text, table_);
        if (!end) return false;
        pos_ = *end;
        return true;
    }

    bool bytes(const void* p, std::size_t n) {
        if (!room(n)) return false;
        std::memcpy(buf_ + pos_, p, n);
        pos_ += n;
        return true;
    }

    bool data(const MdnsRecord& r) {
        switch (r.type) {
            case kMdnsTypeA:
                return bytes(r.address, 4);
            case kMdnsTypeAaaa:
                return bytes(r.address, 16);
            case kMdnsTypePtr:
                return name(r.target);
            case kMdnsTypeSrv:
                // Needs 6 bytes for the fixed fields and at least 1 for the target; name() checks
                // the rest itself.
                if (!room(7)) return false;
                putBig16(buf_ + pos_, r.priority);
                putBig16(buf_ + pos_ + 2, r.weight);
                putBig16(buf_ + pos_ + 4, r.srvPort);
                pos_ += 6;
                return name(r.target);
            case kMdnsTypeTxt: {
                const std::size_t n = r.txtKey.size() + 1 + r.txtValue.size();
                // The string's length must fit in one byte, and n + 1 bytes must fit in the
                // buffer, hence >= rather than >. Key "path" with value "/x" gives n = 4 + 1 + 2 =
                // 7 and 8 bytes of data.
                if (n > 255 || n >= kCapacity - pos_) return false;
                buf_[pos_++] = static_cast<std::uint8_t>(n);
                return bytes(r.txtKey.data(), r.txtKey.size()) && bytes("=", 1) &&
                       bytes(r.txtValue.data(), r.txtValue.size());
            }
            default:
                return true;
        }
    }

    std::uint8_t* buf_;
    bool legacy_;
    std::size_t pos_ = 0;
    NameCompression table_;
};

}  // namespace

// Before writing each label, looks for the whole remaining suffix in the table and, if it is
// there, ends the name with a pointer. After "vantrel.local" at offset 12, "local" lies at 12 + 1
// + 7 = 20, so a later "other.local" becomes the label "other" and the pointer 0xC014.
std::optional<std::size_t> encodeMdnsName(std::uint8_t* message, std::size_t pos, std::string_view name,
                                          NameCompression& table) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) {
        if (pos + 1 > kCapacity) return std::nullopt;
        message[pos] = 0;
        return pos + 1;
    }
    const std::vector<std::string_view> labels = splitLabels(name);
    for (std::size_t first = 0; first < labels.size(); ++first) {
        for (int e = 0; e < table.used; ++e) {
            if (storedNameIs(message, table.offsets[e], labels, first)) {
                if (pos + 2 > kCapacity) return std::nullopt;
                // A pointer has 14 bits for the offset, up to 16383, so any position in a
                // 9000-byte message fits.
                putBig16(message + pos, 0xC000u | table.offsets[e]);
                return pos + 2;
            }
        }
        const std::string_view label = labels[first];
        // An empty label would end the name early; a long one has no length byte.
        if (label.empty() || label.size() > kMdnsMaxLabel) return std::nullopt;
        // The extra byte is for the root label that may have to follow.
        if (pos + 1 + label.size() + 1 > kCapacity) return std::nullopt;
        message[pos] = static_cast<std::uint8_t>(label.size());
        std::memcpy(message + pos + 1, label.data(), label.size());
        remember(table, pos);
        pos += 1 + label.size();
    }
    if (pos + 1 > kCapacity) return std::nullopt;
    message[pos] = 0;
    return pos + 1;
}

std::size_t writeMdnsMessage(std::uint8_t* buffer, const MdnsMessageParts& parts, bool legacy) {
    Writer w(buffer, legacy);
    if (!w.header(parts)) return 0;
    for (const MdnsQuestion& q : parts.questions) {
        if (!w.question(q)) return 0;
    }
    // The section order must match the counts in the header, because a reader tells sections apart
    // by count alone.
    for (const auto* section : {&parts.answers, &parts.authority, &parts.additional}) {
        for (const MdnsRecord& r : *section) {
            if (!w.record(r)) return 0;
        }
    }
    return w.length();
}

// Walks the labels and follows pointers, while end stays tied to the place where the name began,
// so the caller can go on with the field after it. Every failure returns a fresh result with valid
// false.
MdnsNameRead readMdnsName(const std::uint8_t* message, std::size_t length, std::size_t offset) {
    MdnsNameRead read;
    std::size_t at = offset;
    bool endKnown = false;
    int hops = 0;
    int labels = 0;
    for (;;) {
        if (at >= length) return {};
        const std::uint8_t b = message[at];
        if (b == 0) {
            if (!endKnown) read.end = at + 1;
            read.valid = true;
            return read;
        }
        if ((b & kPointerBits) == kPointerBits) {
            if (at + 1 >= length) return {};
            const std::size_t target = static_cast<std::size_t>(((b & 0x3F) << 8) | message[at + 1]);
            if (target >= length || ++hops > kMaxPointerHops) return {};
            // Only the first pointer sets the end; later ones lie elsewhere in the message. A name
            // at offset 40 with a 5-byte label and then a pointer ends at 40 + 6 + 2 = 48.
            if (!endKnown) {
                read.end = at + 2;
                endKnown = true;
            }
            at = target;
            continue;
        }
        if (b > kMdnsMaxLabel) return {};
        hops = 0;
        // The label limit stops a label followed by a pointer back to itself, which resets the hop
        // count each time round.
        if (++labels > kMaxLabels || at + 1 + b > length) return {};
        // Text past 256 bytes is cut off without making the name invalid, so the walk still finds
        // the true end.
        const std::size_t room = kMdnsMaxNameText - read.text.size();
        read.text.append(reinterpret_cast<const char*>(message + at + 1), std::min<std::size_t>(b, room));
        if (read.text.size() < kMdnsMaxNameText) read.text += '.';
        at += 1 + b;
    }
}

std::string decodeMdnsName(const std::uint8_t* message, std::size_t length, std::size_t offset) {
    MdnsNameRead read = readMdnsName(message, length, offset);
    return read.valid ? std::move(read.text) : std::string();
}

// The sizes must match, so a trailing dot counts: "vantrel.local" and "vantrel.local." are
// different here. Bytes outside A to Z are compared as they are.
bool sameMdnsName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace sarv
