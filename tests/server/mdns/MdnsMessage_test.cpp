// Writing mDNS messages with name compression, and reading names from
// received ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/mdns/MdnsMessage.h"
#include "server/mdns/MdnsTestKit.h"
#include "server/text/Utf8.h"

namespace sarv {
namespace {

using mdns_test::Bytes;
using mdns_test::Packet;

// Everything but hex digits is skipped, so spaces can group the fields freely. Digits are then
// taken in pairs, and an odd last one is dropped.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        // The cast is needed because std::isxdigit is undefined for a negative char.
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Adds neither a length byte nor a terminator, so the expected messages spell out each label's
// length with hex.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes build(const MdnsMessageParts& parts, bool legacy = false) {
    // Filled with 0xEE so that a byte the writer forgets to set stands out instead of passing for
    // a zero.
    std::vector<std::uint8_t> buffer(kMdnsMaxMessage, 0xEE);
    const std::size_t n = writeMdnsMessage(buffer.data(), parts, legacy);
    // The writer returns 0 when the message does not fit, so the result is then empty.
    buffer.resize(n);
    return buffer;
}

// Fields not set here keep their defaults. SuffixMatchesOnlyWholeStoredNames relies on this for
// its address of four zero bytes.
MdnsRecord record(std::string_view name, int type, std::uint16_t rrclass, std::uint32_t ttl) {
    MdnsRecord r;
    r.name = name;
    r.type = type;
    r.rrclass = rrclass;
    r.ttl = ttl;
    return r;
}

// An announcement of host vantrel with one IPv4 address and the service
// "V" of type _http._tcp on port 80, laid out by hand: each name is written
// in full once, every later use of it (or of its tail, local.) is a pointer.
TEST(MdnsMessage, AnnouncementGolden) {
    const std::string host = "vantrel.local.", type = "_http._tcp.local.", instance = "V._http._tcp.local.",
                      services = "_services._dns-sd._udp.local.";
    MdnsMessageParts parts;
    parts.flags = 0x8400;
    MdnsRecord a = record(host, kMdnsTypeA, 0x8001, 120);
    a.address[0] = 192, a.address[1] = 0, a.address[2] = 2, a.address[3] = 10;
    MdnsRecord ptr = record(type, kMdnsTypePtr, 1, 4500);
    ptr.target = instance;
    MdnsRecord sptr = record(services, kMdnsTypePtr, 1, 4500);
    sptr.target = type;
    MdnsRecord srv = record(instance, kMdnsTypeSrv, 0x8001, 120);
    srv.srvPort = 80;
    srv.target = host;
    MdnsRecord txt = record(instance, kMdnsTypeTxt, 0x8001, 4500);
    txt.txtKey = "path";
    txt.txtValue = "/";
    // The order matters to the bytes below: whichever record uses a name first writes it in full,
    // and later ones point back to it.
    parts.answers = {a, ptr, sptr, srv, txt};

    // A pointer is two bytes with the top two bits set and the offset in the rest: c014 is 20,
    // where local. starts (12 + 1 + 7). The type's PTR begins at 41, its name takes 6 + 5 + 2
    // bytes and the fixed fields 10, which puts the V label at 64, or c040.
    const Bytes expected = concat({
        hex("0000 8400 0000 0005 0000 0000"),
        // 12: A vantrel.local. (labels at 12 and 20)
        hex("07"),
        text("vantrel"),
        hex("05"),
        text("local"),
        hex("00"),
        hex("0001 8001 00000078 0004 c000020a"),
        // 41: PTR _http._tcp.local. -> V (label at 64) + pointer to 41
        hex("05"),
        text("_http"),
        hex("04"),
        text("_tcp"),
        hex("c014"),
        hex("000c 0001 00001194 0004 01"),
        text("V"),
        hex("c029"),
        // 68: PTR _services._dns-sd._udp.local. -> pointer to 41
        hex("09"),
        text("_services"),
        hex("07"),
        text("_dns-sd"),
        hex("04"),
        text("_udp"),
        hex("c014"),
        hex("000c 0001 00001194 0002 c029"),
        // 105: SRV of V (pointer to 64), target pointer to 12
        hex("c040 0021 8001 00000078 0008 0000 0000 0050 c00c"),
        // 125: TXT of V
        hex("c040 0010 8001 00001194 0007 06"),
        text("path=/"),
    });
    EXPECT_EQ(build(parts), expected);
}

// A host label "local" must not make the type's "local." point at
// "local.local.": a stored name matches only where it ends too.
TEST(MdnsMessage, SuffixMatchesOnlyWholeStoredNames) {
    // With a pointer to 12 the service type would read _https._tcp.local.local. instead. The PTR
    // target is the whole stored name, so that one does point to 12.
    MdnsMessageParts parts;
    parts.flags = 0x8400;
    MdnsRecord a = record("local.local.", kMdnsTypeA, 0x8001, 120);
    MdnsRecord ptr = record("_https._tcp.local.", kMdnsTypePtr, 1, 4500);
    ptr.target = "local.local.";
    parts.answers = {a, ptr};
    const Bytes m = build(parts);
    const Bytes expected = concat({
        hex("0000 8400 0000 0002 0000 0000"),
        hex("05"),
        text("local"),
        hex("05"),
        text("local"),
        hex("00"),  // labels at 12 and 18
        hex("0001 8001 00000078 0004 00000000"),
        hex("06"),
        text("_https"),
        hex("04"),
        text("_tcp"),
        hex("c012"),  // local. at 18, not 12
        hex("000c 0001 00001194 0002 c00c"),
    });
    EXPECT_EQ(m, expected);
    const auto parsed = mdns_test::parse(m);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.records[1].name, "_https._tcp.local.");
    EXPECT_EQ(parsed.records[1].target, "local.local.");
}

// The table keeps 16 labels; the 17th overwrites the oldest.
TEST(MdnsMessage, CompressionTableForgetsTheOldestLabel) {
    std::vector<std::uint8_t> buffer(kMdnsMaxMessage);
    NameCompression table;
    // Writing starts after the 12 bytes of the header. All offsets here stay below 256, which is
    // why the first byte of a pointer is exactly 0xC0 in the check further down.
    std::size_t pos = 12;
    std::vector<std::size_t> starts;
    for (int i = 0; i < 17; ++i) {
        starts.push_back(pos);
        pos = *encodeMdnsName(buffer.data(), pos, "n" + std::to_string(i) + ".", table);
    }
    const std::size_t again0 = pos;
    // In full, n0 takes 1 length byte, 2 letters and the root byte. Writing it also stores it
    // again, over the oldest entry left, which is n1.
    pos = *encodeMdnsName(buffer.data(), pos, "n0.", table);
    EXPECT_EQ(pos - again0, 4u) << "n0 was forgotten and is written in full";
    // n0 took n1's entry; n2's is still there.
    const std::size_t again2 = pos;
    // The final dot makes no difference to the lookup: n2 matches the stored "n2." and takes just
    // the two bytes of a pointer.
    pos = *encodeMdnsName(buffer.data(), pos, "n2", table);
    ASSERT_EQ(pos - again2, 2u);
    EXPECT_EQ(buffer[again2], 0xC0);
    EXPECT_EQ(buffer[again2 + 1], starts[2]);
    EXPECT_EQ(*encodeMdnsName(buffer.data(), pos, "n1", table) - pos, 4u);
}

// A TTL above 10 becomes 10 and a smaller one stays, so 5 remains 5 and the 0 that withdraws a
// record remains 0. The top bit of the class is cleared, which turns 0x8001 into 1. The multicast
// form keeps both values.
TEST(MdnsMessage, LegacyRepliesCapTtlAndClearCacheFlush) {
    struct Case {
        std::uint16_t rrclass;
        std::uint32_t ttl;
        std::uint16_t legacyClass;
        std::uint32_t legacyTtl;
    } cases[] = {
        {0x8001, 120, 1, 10}, {1, 4500, 1, 10}, {0x8001, 4500, 1, 10}, {1, 5, 1, 5}, {0x8001, 0, 1, 0},
    };
    for (const Case& c : cases) {
        MdnsMessageParts parts;
        parts.answers = {record("x.local.", kMdnsTypeA, c.rrclass, c.ttl)};
        const auto multicast = mdns_test::parse(build(parts, false));
        const auto legacy = mdns_test::parse(build(parts, true));
        ASSERT_TRUE(multicast.ok && legacy.ok);
        EXPECT_EQ(multicast.records[0].rrclass, c.rrclass);
        EXPECT_EQ(multicast.records[0].ttl, c.ttl);
        EXPECT_EQ(legacy.records[0].rrclass, c.legacyClass) << c.rrclass << "/" << c.ttl;
        EXPECT_EQ(legacy.records[0].ttl, c.legacyTtl) << c.rrclass << "/" << c.ttl;
    }
}

TEST(MdnsMessage, MessagesThatDoNotFitAreNotWritten) {
    MdnsMessageParts parts;
    MdnsRecord a = record("vantrel.local.", kMdnsTypeA, 0x8001, 120);
    // 12 + 15 + 14 for the first A record, 2 + 10 + 4 for each further one.
    parts.answers.assign(560, a);
    // 41 bytes for the first record and 559 times 16 for the rest make 8985.
    EXPECT_EQ(build(parts).size(), 8985u);
    parts.answers.assign(561, a);
    // One more record would need 9001 bytes. The message is then given up as a whole, not sent
    // with fewer records.
    EXPECT_EQ(build(parts).size(), 0u);

    MdnsRecord txt = record("i.local.", kMdnsTypeTxt, 1, 1);
    const std::string longValue(255, 'v');
    txt.txtKey = "k";
    // A TXT string has a single length byte and so ends at 255 bytes. One that is too long also
    // refuses the whole message, however much room is left.
    txt.txtValue = longValue;  // 257 bytes with "k="
    parts.answers = {txt};
    EXPECT_EQ(build(parts).size(), 0u);

    std::vector<std::uint8_t> buffer(kMdnsMaxMessage);
    NameCompression table;
    // Only 8 bytes remain and the name needs 15.
    EXPECT_FALSE(encodeMdnsName(buffer.data(), kMdnsMaxMessage - 8, "vantrel.local.", table));
    EXPECT_FALSE(encodeMdnsName(buffer.data(), 0, std::string(64, 'x') + ".local.", table))
        << "label over 63";
    EXPECT_FALSE(encodeMdnsName(buffer.data(), 0, "a..b", table)) << "empty label";
    // The root name is a single zero byte, so writing goes on at offset 1.
    EXPECT_EQ(encodeMdnsName(buffer.data(), 0, ".", table), std::optional<std::size_t>(1)) << "root";
}

TEST(MdnsMessage, TruncateUtf8CutsAtCharacterBoundaries) {
    const std::string e = "\xC3\xA9";         // two bytes
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // A character that would straddle the limit is dropped whole: 62 + 2 bytes exceed 63, so 62
    // remain, while 61 + 2 fit exactly. With continuation bytes alone, stepping back to a boundary
    // reaches the start and leaves nothing.
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    } cases[] = {
        {"vantrel", 63, "vantrel"},
        {"abcdef", 3, "abc"},
        {std::string(62, 'a') + e + std::string(6, 'b'), 63, std::string(62, 'a')},  // 70 bytes, é at 63-64
        {std::string(61, 'a') + e + "b", 63, std::string(61, 'a') + e},
        {"a" + euro, 3, "a"},
        {"a" + euro, 4, "a" + euro},
        {"\x80\x80\x80", 2, ""},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(truncateUtf8(c.in, c.limit), c.out) << c.limit;
}

// Names read from received messages: every count, length and pointer checked.
TEST(MdnsMessage, DecodeNames) {
    // Each label takes two bytes and the root one, so 64 labels end at 129.
    auto labels = [](int n) {
        Bytes b;
        for (int i = 0; i < n; ++i) b.insert(b.end(), {1, 'a'});
        b.push_back(0);
        return b;
    };
    // A chain of n pointers, each to the next, ending at the label "x".
    auto chain = [](int n) {
        Bytes b;
        for (int i = 0; i < n; ++i) {
            // Pointer i sits at offset 2i and names the one after it, and the label follows the
            // last pointer. The name ends in place after the first pointer, so a valid chain has
            // end 2 however long it is.
            const std::size_t next = 2 * (i + 1);
            b.insert(b.end(), {0xC0, static_cast<std::uint8_t>(next)});
        }
        b.insert(b.end(), {1, 'x', 0});
        return b;
    };
    struct Case {
        const char* what;
        Bytes message;
        std::size_t offset;
        std::string text;  // empty: malformed
        // Zero marks a malformed row, since even the shortest name takes one byte. Only this field
        // tells the root name from a malformed one, as both have empty text.
        std::size_t end;
    } cases[] = {
        {"plain", Packet::encodedName("vantrel.local"), 0, "vantrel.local.", 15},
        {"pointer ends the name in place",
         concat({Packet::encodedName("local"), hex("07"), text("vantrel"), hex("c000")}), 7, "vantrel.local.",
         17},
        {"root", hex("00"), 0, "", 1},
        {"pointer loop", hex("c000"), 0, "", 0},
        {"label then pointer back to it", hex("0161 c000"), 0, "", 0},
        {"16 pointers in a row", chain(16), 0, "x.", 2},
        {"17 pointers in a row", chain(17), 0, "", 0},
        {"64 labels", labels(64), 0, std::string(), 0},
        {"65 labels", labels(65), 0, "", 0},
        {"length 64", concat({hex("40"), Bytes(64, 'a'), hex("00")}), 0, "", 0},
        {"length 0x80", hex("80 00"), 0, "", 0},
        {"label past the end", hex("05 6162"), 0, "", 0},
        {"pointer cut short", hex("c0"), 0, "", 0},
        {"pointer past the end", hex("c0 05"), 0, "", 0},
        {"offset past the end", hex("00"), 1, "", 0},
        {"no root", hex("0161"), 0, "", 0},
    };
    // Not const, because the 64-label row gets its expected text and end inside the loop.
    for (Case& c : cases) {
        // The row is found by its description. If that text changes in one place only, end stays 0
        // and the valid name is expected to be malformed.
        if (std::string(c.what) == "64 labels") {
            for (int i = 0; i < 64; ++i) c.text += "a.";
            c.end = 129;
        }
        const MdnsNameRead read = readMdnsName(c.message.data(), c.message.size(), c.offset);
        EXPECT_EQ(decodeMdnsName(c.message.data(), c.message.size(), c.offset), c.text) << c.what;
        const bool malformed = c.end == 0;
        EXPECT_EQ(read.valid, !malformed) << c.what;
        if (!malformed) {
            // Checked for valid names only, as end is where the next field of the message begins.
            EXPECT_EQ(read.end, c.end) << c.what;
        }
    }

    // Text beyond 256 characters is left out; the name stays valid.
    const Bytes longName =
        Packet::encodedName(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                            "." + std::string(63, 'd') + "." + std::string(63, 'e'));
    // Five labels of 63 letters make 320 characters of text and 321 bytes in the message.
    const MdnsNameRead read = readMdnsName(longName.data(), longName.size(), 0);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.text.size(), kMdnsMaxNameText);
    // The end lies past the whole name although its text was cut, so whatever follows in the
    // message can still be read.
    EXPECT_EQ(read.end, longName.size());
}

TEST(MdnsMessage, NamesCompareIgnoringAsciiCaseOnly) {
    EXPECT_TRUE(sameMdnsName("VANTREL.Local.", "vantrel.local."));
    // The final dot is part of the comparison, so both names have to be written the same way.
    EXPECT_FALSE(sameMdnsName("vantrel.local", "vantrel.local."));
    EXPECT_FALSE(sameMdnsName("\xC3\x89.local.", "\xC3\xA9.local.")) << "no case folding beyond ASCII";
    // These two characters differ by 0x20, just as upper and lower case do. Ignoring that bit for
    // every byte would wrongly make them equal.
    EXPECT_FALSE(sameMdnsName("vantrel[local.", "vantrel{local.")) << "only letters fold";
}

}  // namespace
}  // namespace sarv
