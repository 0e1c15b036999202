/*
 * Checks the parts of the admin page's session cookie on plain strings, without a server: reading
 * a value from a request's Cookie header, making a session's id, and writing the lines that set
 * and clear the cookie. A missing cookie, a null argument and an empty cookie all read as an empty
 * string, so a caller cannot tell them apart.
 */
#include "server/admin/SessionCookie.h"

#include <gtest/gtest.h>

#include <set>

namespace sarv {
namespace {

TEST(CookieValue, FindsTheFirstCookieOfExactlyThatName) {
    struct Case {
        const char* header;
        const char* name;
        std::string value;
    };
    // Names match whole and by case, and a value runs from the first equals sign to the semicolon.
    // Trailing blanks go, and so do quotes around the value, but a lone quote stays.
    const Case cases[] = {
        {"vantrel_admin=abc", "vantrel_admin", "abc"},
        {"a=1; vantrel_admin=\"quoted\"", "vantrel_admin", "quoted"},
        {"vantrel_adminx=1; vantrel_admin=2", "vantrel_admin", "2"},
        {"xvantrel_admin=1", "vantrel_admin", ""},
        {"vantrel_admin=; vantrel_admin=later", "vantrel_admin", ""},  // first wins, even empty
        {";; ;vantrel_admin=v  ", "vantrel_admin", "v"},
        {"vantrel_admin= \tv", "vantrel_admin", " \tv"},  // leading blank and tab kept
        {"vantrel_admin=\"", "vantrel_admin", "\""},
        {"VANTREL_ADMIN=1", "vantrel_admin", ""},
        {"flag; vantrel_admin=a=b", "vantrel_admin", "a=b"},
        {"a=1", "vantrel_admin", ""},
        {"", "vantrel_admin", ""},
        {nullptr, "vantrel_admin", ""},
        {"a=1", nullptr, ""},
        {"=1", "", ""},
    };
    for (const Case& c : cases) {
        // A null char pointer must not be streamed, so the message names it instead.
        EXPECT_EQ(cookieValue(c.header, c.name), c.value) << (c.header ? c.header : "(null)");
    }
}

TEST(SessionId, Is43Base64UrlCharactersAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = makeSessionId();
        // The length is asserted because back() below needs a text that is not empty.
        ASSERT_EQ(id.size(), 43u);
        EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        // 256 bits in 43 characters: the last one carries 4 bits and 2 zero bits.
        EXPECT_NE(std::string("AEIMQUYcgkosw048").find(id.back()), std::string::npos) << id;
        seen.insert(id);
    }
    // The set keeps equal ids once, so a size of 100 means that none came twice.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SessionCookieLines, SetAndClearCarrySecureOnlyOverHttps) {
    EXPECT_EQ(setCookieLine("ID", false),
              "Set-Cookie: vantrel_admin=ID; Path=/admin; Max-Age=43200; HttpOnly; SameSite=Strict");
    EXPECT_EQ(setCookieLine("ID", true),
              "Set-Cookie: vantrel_admin=ID; Path=/admin; Max-Age=43200; HttpOnly; SameSite=Strict; Secure");
    // The clearing line repeats name and path, since a browser would otherwise take it for another
    // cookie; an age of 0 ends it at once.
    EXPECT_EQ(clearCookieLine(false), "Set-Cookie: vantrel_admin=; Path=/admin; Max-Age=0; HttpOnly; SameSite=Strict");
    EXPECT_EQ(clearCookieLine(true),
              "Set-Cookie: vantrel_admin=; Path=/admin; Max-Age=0; HttpOnly; SameSite=Strict; Secure");
}

}  // namespace
}  // namespace sarv
