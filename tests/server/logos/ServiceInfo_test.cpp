// Finding a service by its bearer identifier in a service-information
// document, and choosing its logo.
#include <gtest/gtest.h>

#include "server/logos/ServiceInfo.h"

namespace sarv {
namespace {

// Builds one multimedia element. A null width leaves the attribute out altogether. The URL goes in
// unescaped, so a case that needs an ampersand has to spell it &amp; itself.
std::string logo(const char* url, const char* width) {
    std::string tag = std::string("<multimedia url=\"") + url + "\"";
    if (width != nullptr) tag += std::string(" width=\"") + width + "\"";
    return tag + " type=\"logo_unrestricted\"/>";
}

// The bearer identifier is written between double quotes because findServiceBlock does not find an
// unquoted one, as ServiceBlockBoundaries shows.
std::string service(const std::string& bearer, const std::string& logos) {
    return "<service>\n <bearer id=\"" + bearer + "\" cost=\"20\"/>\n " + logos + "\n</service>\n";
}

// A width of 600 wins over smaller and larger ones. 1200 listed before 800 still gives 800, so the
// order decides only between equals, where the first stays. A stated width beats a missing one.
// Links with an upper-case scheme, ftp links and empty links are passed over, and http comes back
// as https with &amp; decoded.
TEST(ServiceInfo, LogoByWidth) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> logos;  // url, width
        const char* chosen;
    } const cases[] = {
        {{{"https://a/32", "32"}, {"https://a/128", "128"}, {"https://a/600", "600"},
          {"https://a/800", "800"}, {"https://a/1200", "1200"}}, "https://a/600"},
        {{{"https://a/1200", "1200"}, {"https://a/800", "800"}}, "https://a/800"},
        {{{"https://a/none", nullptr}, {"https://a/128", "128"}}, "https://a/128"},
        {{{"https://a/first", nullptr}, {"https://a/second", nullptr}}, "https://a/first"},
        {{{"https://a/1", "600"}, {"https://a/2", "600"}}, "https://a/1"},
        {{{"https://a/1", "+600"}, {"https://a/2", "1234567890"}}, "https://a/1"},  // both width 0
        {{{"HTTPS://a/caps", "100"}, {"ftp://a/x", "100"}, {"", "100"}}, ""},
        {{{"http://a/plain?x=1&amp;y=2", "100"}}, "https://a/plain?x=1&y=2"},
    };
    for (const Case& c : cases) {
        std::string logos;
        for (const auto& [url, width] : c.logos) logos += logo(url, width);
        const std::string doc = service("fm:ce1.c201.09950", logos);
        // The rows have no names, so the whole document is printed to tell which one failed.
        EXPECT_EQ(logoForBearers(doc, {"fm:ce1.c201.09950"}), c.chosen) << doc;
    }
}

TEST(ServiceInfo, ServiceFoundByBearerAsWrittenOrInUpperCase) {
    const std::string doc = "<serviceInformation><services>" +
                            service("FM:CE1.C201.09950", logo("https://a/upper.png", "100")) +
                            service("fm:CE1.c202.09950", logo("https://a/mixed.png", "100")) +
                            service("fm:ce1.c203.*", logo("https://a/wild.png", "100")) +
                            "</services></serviceInformation>";
    // The service is written entirely in upper case and is found from the lower-case identifier.
    EXPECT_EQ(logoForBearers(doc, {"fm:ce1.c201.09950", "fm:ce1.c201.*"}), "https://a/upper.png");
    // Mixed case equals neither the identifier as given nor its full upper-case form, so this
    // service stays unfound.
    EXPECT_EQ(logoForBearers(doc, {"fm:ce1.c202.09950", "fm:ce1.c202.*"}), "");
    // The star is plain text here: the exact frequency finds nothing, and the second identifier in
    // the list matches the document's own "fm:ce1.c203.*".
    EXPECT_EQ(logoForBearers(doc, {"fm:ce1.c203.09950", "fm:ce1.c203.*"}), "https://a/wild.png");
}

TEST(ServiceInfo, ServiceBlockBoundaries) {
    // A longer tag name is passed over; the block ends at the first
    // </service> after the identifier, so a later service's logo is not taken.
    const std::string doc = "<service><multimedia url=\"https://a/outer.png\"/>\n"
                            "<serviceGroup><bearer id=\"dab:ce1.ce15.c221.0\"/></serviceGroup></service>"
                            "<service>" + logo("https://a/next.png", "32") + "</service>";
    // Nine characters are just enough to tell the two tags apart: a block opened at the longer
    // name would begin with "<serviceG".
    EXPECT_EQ(findServiceBlock(doc, "dab:ce1.ce15.c221.0").substr(0, 9), "<service>");
    // The outer logo has no width and the next service's has 32. If the block ran on into the next
    // service, the stated width would win and this would give next.png.
    EXPECT_EQ(logoForBearers(doc, {"dab:ce1.ce15.c221.0"}), "https://a/outer.png");
    // Without an opening, or with the identifier outside quotes, nothing.
    EXPECT_EQ(findServiceBlock("<serviceX><bearer id=\"b\"/>", "b"), "");
    EXPECT_EQ(findServiceBlock("<service><bearer id=b/>", "b"), "");
    // "<service" at the very end does not count; a tag without ">" stops.
    EXPECT_EQ(findServiceBlock("\"b\"<service", "b"), "");
    EXPECT_EQ(chooseLogo("<service><multimedia url=\"https://a/x\" width=\"1\""), "");
}

// A space has to stand before the name: the tab row gives nothing, while the newline row has a
// space after its newline. Only double quotes count, and myurl is not taken for url. An empty
// result covers an absent, an unclosed and a really empty value alike.
TEST(ServiceInfo, XmlAttribute) {
    struct Case {
        const char* tag;
        const char* name;
        const char* value;
    } const cases[] = {
        {"<multimedia url=\"https://a\" width=\"5\"", "url", "https://a"},
        {"<multimedia width=\"5\" url=\"\"", "url", ""},
        {"<multimedia url='https://a'", "url", ""},
        {"<multimedia\turl=\"https://a\"", "url", ""},
        {"<multimedia\n url=\"https://a\"", "url", "https://a"},
        {"<multimedia url=\"https://a", "url", ""},
        {"<multimedia myurl=\"x\" url=\"y\"", "url", "y"},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlAttribute(c.tag, c.name), c.value) << c.tag;
}

}  // namespace
}  // namespace sarv
