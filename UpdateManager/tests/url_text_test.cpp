// URL text and header values: password masking, the two scheme tests, the
// user-info split, Location targets, Content-Range values and 416 totals.

#include "UpdateManager/UrlText.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Quendal::UpdateManager;

TEST(UrlText, MaskPasswordHidesOnlyThePasswordOfTheUserInfo)
{
    struct Case {
        const char* url;
        const char* masked;
    } cases[] = {
        {"http://user:secret@host/setup.bin", "http://user:***@host/setup.bin"},
        {"ftp://user:secret@host", "ftp://user:***@host"},
        {"user:secret@host:8080/setup.bin", "user:***@host:8080/setup.bin"},
        {"http://user:pa:ss@host/", "http://user:***@host/"}, // from the first colon
        {"http://user:p@ss@host/", "http://user:***@host/"},  // to the last '@' of the authority
        {"http://user:secret@host?q=1", "http://user:***@host?q=1"},
        {"http://user:@host/", "http://user:***@host/"},
        {"http://user@host/setup.bin", "http://user@host/setup.bin"}, // no password
        {"http://host:8080/setup.bin", "http://host:8080/setup.bin"},
        {"http://host/a:b@c", "http://host/a:b@c"}, // '@' in the path
        {"http://host?x=a:b@c", "http://host?x=a:b@c"},
        {"http://host#a:b@c", "http://host#a:b@c"},
        {"", ""},
        {"@", "@"},
        {":@", ":***@"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskPassword(c.url), c.masked) << c.url;
}

TEST(UrlText, TheRequestAndTheJobTestForASchemeByTwoRules)
{
    struct Case {
        const char* url;
        bool colonSlash;      // the request: an explicit scheme
        bool colonSlashSlash; // the job: no "http://" to put in front
    } cases[] = {
        {"http://host/x", true, true},
        {"HTTPS://host/x", true, true},
        {"a+b.c-d9://host", true, true},
        {"file:///etc/passwd", true, true},
        {"http:/setup.bin", true, false},
        {"h:/", true, false},
        {"host:8080/setup.bin", false, false}, // host and port
        {"127.0.0.1:80/x", false, false},
        {"ftpmirror.example/setup.bin", false, false},
        {"mailto:someone", false, false},
        {"1http://host", false, false},
        {"ht_tp://host", false, false},
        {"://host", false, false},
        {"http:", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartsWithSchemeColonSlash(c.url), c.colonSlash) << c.url;
        EXPECT_EQ(StartsWithSchemeColonSlashSlash(c.url), c.colonSlashSlash) << c.url;
    }
}

TEST(UrlText, UserInfoIsSplitAtItsFirstColonThenDecoded)
{
    struct Case {
        const char* userInfo;
        const char* user;
        const char* password;
    } cases[] = {
        {"user:pw", "user", "pw"}, {"user:pa:ss", "user", "pa:ss"},       {"user", "user", ""}, {"user:", "user", ""},
        {":pw", "", "pw"},         {"us%40er:p%3A%25w", "us@er", "p:%w"}, {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string user = "old";
        std::string password = "old";
        SplitUserInfo(c.userInfo, user, password);
        EXPECT_EQ(user, c.user) << c.userInfo;
        EXPECT_EQ(password, c.password) << c.userInfo;
    }
    std::string user;
    std::string password;
    EXPECT_THROW(SplitUserInfo("us%zz:pw", user, password), Poco::SyntaxException);
    EXPECT_THROW(SplitUserInfo("user:pw%4", user, password), Poco::SyntaxException);
}

TEST(UrlText, LocationTargetsMustBeHttpWithAHost)
{
    const Poco::URI current("http://user:pw@host:8080/dir/old?q=1");
    struct Case {
        const char* location;
        const char* next; // nullptr: refused
    } cases[] = {
        {"/setup.bin", "http://user:pw@host:8080/setup.bin"},
        {"setup.bin", "http://user:pw@host:8080/dir/setup.bin"},
        {"?q=2", "http://user:pw@host:8080/dir/old?q=2"},
        {"//other/setup.bin", "http://other/setup.bin"},
        {"http://other:81/setup.bin", "http://other:81/setup.bin"},
        {"HTTP://other/setup.bin", "http://other/setup.bin"},
        {"http://u%40x:p@other/setup.bin", "http://u%40x:p@other/setup.bin"},
        {"", nullptr},
        {"https://other/setup.bin", nullptr},
        {"ftp://other/setup.bin", nullptr},
        {"http:///setup.bin", nullptr},
        {"http://other:99999/setup.bin", nullptr},
        {"http://us%zz@other/setup.bin", nullptr},
        {"/bad%zz", nullptr},
    };
    for (const Case& c : cases) {
        Poco::URI next;
        const bool resolved = ResolveLocation(current, c.location, next);
        EXPECT_EQ(resolved, c.next != nullptr) << c.location;
        if (resolved && c.next) {
            EXPECT_EQ(next.toString(), c.next) << c.location;
        }
    }
}

TEST(UrlText, ContentRangeValues)
{
    struct Case {
        const char* value;
        bool ok;
        int64_t first;
        int64_t last;
        int64_t total;
    } cases[] = {
        {"bytes 1000-19999/20000", true, 1000, 19999, 20000},
        {"bytes 1000-19999/*", true, 1000, 19999, -1},
        {"BYTES   0-0/1", true, 0, 0, 1},
        {"bytes 9223372036854775806-9223372036854775807/*", true, 9223372036854775806, 9223372036854775807, -1},
        {"bytes 5-4/10", false, 0, 0, 0}, // last before first
        {"bytes 1-2/99999999999999999999", false, 0, 0, 0},
        {"bytes 9223372036854775808-9223372036854775809/*", false, 0, 0, 0},
        {"items 1000-19999/20000", false, 0, 0, 0},
        {"bytes 1000-/20000", false, 0, 0, 0},
        {"bytes -1-2/3", false, 0, 0, 0},
        {"bytes +1-2/3", false, 0, 0, 0},
        {"bytes 1 -2/3", false, 0, 0, 0},
        {"bytes 1-2/3 ", false, 0, 0, 0},
        {"bytes 1-2/3x", false, 0, 0, 0},
        {"bytes 1-2/*3", false, 0, 0, 0},
        {"bytes 1-2", false, 0, 0, 0},
        {"bytes 1-2/", false, 0, 0, 0},
        {"bytes */20000", false, 0, 0, 0},
        {"bytes", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ContentRange range;
        EXPECT_EQ(ParseContentRange(c.value, range), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(range.first, c.first) << c.value;
            EXPECT_EQ(range.last, c.last) << c.value;
            EXPECT_EQ(range.total, c.total) << c.value;
        }
    }
}

// The total of a 416 answer, after the last '/', is read as strtoull reads it.
TEST(UrlText, RangeTotalsOfUnsatisfiableAnswers)
{
    struct Case {
        const char* text;
        bool ok;
        int64_t total;
    } cases[] = {
        {"5000", true, 5000},
        {"0", true, 0},
        {" \t5000", true, 5000},
        {"+5000", true, 5000},
        {"5000 ", true, 5000},
        {"5000abc", true, 5000},
        {"9223372036854775807", true, 9223372036854775807},
        {"9223372036854775808", false, 0},
        {"99999999999999999999", false, 0},
        {"-1", false, 0},
        {" -1", false, 0},
        {"+-1", false, 0},
        {"+ 1", false, 0},
        {"abc", false, 0},
        {"*", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        int64_t total = -7;
        EXPECT_EQ(ParseRangeTotal(c.text, total), c.ok) << c.text;
        EXPECT_EQ(total, c.ok ? c.total : -7) << c.text;
    }
}

} // namespace
