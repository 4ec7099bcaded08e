// The sign-in's pure parts: reading the redirect's query, matching the redirect URI exactly,
// the answer a redirect gives, the state added to an authorization URL, and the one state
// that lets a single sign-in wait and answers it once.

#include "web/cloud_oauth.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vantrel;
using namespace vantrel::web::cloud_oauth;

namespace {

// An absent name and an empty value are different results: std::nullopt means the name never
// occurred in the query, while "" means it occurred with nothing after it. So "error=&code=x"
// expects an error of "", not std::nullopt.
struct QueryCase
{
    const char* query;
    std::optional<std::string> code;
    std::optional<std::string> error;
};

TEST(RedirectQuery, KeepsTheFirstCodeAndErrorDecodedAsAForm)
{
    // Form decoding turns "+" into a space before the percent escapes are read, so "a%2Bb+c" gives
    // "a+b c"; the other order would turn the escaped plus into a space too. Escapes become bytes
    // first and are checked as UTF-8 afterwards: in "%FF%41" the byte FF becomes the replacement
    // character and the "A" survives. That expected literal is split in two because a hex escape
    // would otherwise swallow the "A" as another digit.
    const QueryCase cases[] = {
        {"code=a%2Bb+c&code=zz&state=s", "a+b c", std::nullopt},
        {"&&code=x&&", "x", std::nullopt},
        {"error=&code=x", "x", ""},
        {"error=access_denied&error=other", std::nullopt, "access_denied"},
        {"code", "", std::nullopt},                    // a piece without "=" has an empty value
        {"code=a=b", "a=b", std::nullopt},             // split at the first "=" only
        {"co%64e=named", "named", std::nullopt},       // names are decoded too
        {"code=%E2%9C%93", "\xE2\x9C\x93", std::nullopt},
        {"code=%FF%41", "\xEF\xBF\xBD" "A", std::nullopt}, // bad UTF-8 replaced
        {"code=100%", "100%", std::nullopt},           // a stray "%" stays
        {"code=%4", "%4", std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"codes=1&xcode=2", std::nullopt, std::nullopt},
    };
    for (const QueryCase& c : cases) {
        const RedirectQuery read = readRedirectQuery(c.query);
        EXPECT_EQ(read.code, c.code) << c.query;
        EXPECT_EQ(read.error, c.error) << c.query;
    }
}

// The query and the fragment take no part in the comparison, since the provider adds its own. Both
// URLs count in normalized form: scheme and host ignore case, "/a/../cb" resolves to "/cb", a
// default port equals none, and an empty path equals "/".
TEST(RedirectTarget, MatchesSchemeHostPortAndPathExactly)
{
    const QUrl redirect(QStringLiteral("http://127.0.0.1:4321/cb"));
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:4321/cb?code=1", true},
        {"http://127.0.0.1:4321/cb#x", true},
        {"HTTP://127.0.0.1:4321/cb", true},
        {"http://127.0.0.1:4321/a/../cb", true},
        {"http://127.0.0.1:4321/CB", false},   // the path is case-sensitive
        {"http://127.0.0.1:4321/cbx", false},  // a prefix is not the redirect URI
        {"http://127.0.0.1:4321/cb/", false},
        {"http://127.0.0.1:4322/cb", false},
        {"https://127.0.0.1:4321/cb", false},
        {"http://127.0.0.2:4321/cb", false},
        {"http://127.0.0.1:4321/", false},
    };
    for (const auto& [target, match] : cases)
        EXPECT_EQ(isRedirectTarget(QUrl(QString::fromLatin1(target)), redirect), match) << target;

    // Default ports and an empty path.
    EXPECT_TRUE(isRedirectTarget(QUrl(QStringLiteral("https://Example.com:443/")),
                                 QUrl(QStringLiteral("https://example.com"))));
}

// The state is judged first, so "error=denied" without a state reports the mismatch and not the
// provider's error. An error that is present wins over a code even when empty, and then gets a
// general text. The state must be equal as a whole: "S" is refused although "S1" begins with it.
// The comparison is on dumped text, so the order of the keys, "success" first, is part of what is
// expected.
TEST(RedirectAnswer, ChecksTheStateThenTheErrorThenTheCode)
{
    const std::pair<const char*, const char*> cases[] = {
        {"code=a%2Bb+c&state=S1", R"({"success":true,"code":"a+b c"})"},
        {"code=x&error=denied&state=S1", R"({"success":false,"error":"denied"})"},
        {"error=&state=S1", R"({"success":false,"error":"Authorization failed"})"},
        {"code=&state=S1", R"({"success":false,"error":"No authorization code received"})"},
        {"state=S1", R"({"success":false,"error":"No authorization code received"})"},
        {"code=x&state=S2", R"({"success":false,"error":"Authorization state mismatch"})"},
        {"code=x&state=S", R"({"success":false,"error":"Authorization state mismatch"})"},
        {"code=x", R"({"success":false,"error":"Authorization state mismatch"})"},
        {"error=denied", R"({"success":false,"error":"Authorization state mismatch"})"},
    };
    for (const auto& [query, answer] : cases)
        EXPECT_EQ(answerForRedirect(readRedirectQuery(query), "S1").dump(), answer) << query;
}

TEST(AuthUrl, KeepsTheCallersStateOrAppendsAFreshOne)
{
    // The field loaded is the URL expected back, and state is the value a later redirect has to
    // carry.
    struct Case
    {
        const char* url;
        const char* loaded;
        const char* state;
    };
    // A state already in the URL is returned and the URL stays as it was. Otherwise the new one
    // goes at the end of the query but before the fragment, joined by "?", by "&", or by nothing
    // after a bare "?". The rest is kept byte for byte: decoding and encoding "a%2Bb~_-." again
    // could change the challenge.
    const Case cases[] = {
        {"https://p.test/auth?state=mine&x=1", "https://p.test/auth?state=mine&x=1", "mine"},
        {"https://p.test/auth", "https://p.test/auth?state=NEW", "NEW"},
        {"https://p.test/auth?", "https://p.test/auth?state=NEW", "NEW"},
        {"https://p.test/auth?code_challenge=a%2Bb~_-.&m=S256#f",
         "https://p.test/auth?code_challenge=a%2Bb~_-.&m=S256&state=NEW#f", "NEW"},
    };
    for (const Case& c : cases) {
        const PreparedAuthUrl prepared = prepareAuthUrl(c.url, "NEW");
        EXPECT_EQ(prepared.url, c.loaded);
        EXPECT_EQ(prepared.state, c.state);
    }
}

TEST(CloudOAuthState, OneSignInAtATimeAnsweredOnceAndOnlyByItsOwnGeneration)
{
    CloudOAuthState state;
    auto first = state.begin();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->generation, 1u);
    EXPECT_FALSE(state.begin()) << "a second sign-in while one waits";
    // Generations start at 1, so 0 matches no sign-in. A refused delivery leaves the waiting one
    // untouched, which is why the next call with 1 still succeeds.
    EXPECT_FALSE(state.deliver(0, failure("late event of an older window")));
    EXPECT_TRUE(state.deliver(1, failure("first")));
    EXPECT_FALSE(state.deliver(1, failure("second"))) << "answered once";
    // The value is still "first": the refused second delivery did not replace it.
    EXPECT_EQ(first->answer.get()["error"], "first");

    auto second = state.begin();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->generation, 2u);
    // Generation 1 has been answered and 2 is waiting, so a late event of the first window must
    // not end the second sign-in.
    EXPECT_FALSE(state.deliver(1, failure("old window destroyed")));
    // deliverAny takes no generation and answers whichever sign-in is waiting. It runs on another
    // thread because get() below blocks until an answer arrives. The thread holds state by
    // reference, so it has to be joined before state goes out of scope; keep fatal assertions out
    // of this stretch, as returning with an unjoined thread terminates the program.
    std::thread closer([&] { state.deliverAny(failure(kClosedByUser)); });
    EXPECT_EQ(second->answer.get()["error"], kClosedByUser);
    closer.join();
    EXPECT_FALSE(state.pending());
}

// The lengths pin both texts, so an intended change to either one needs its number changed here as
// well. The user agent must not contain the program's name.
TEST(OutsidePages, DesktopUserAgentAndBrowserArgumentsKeepTheirText)
{
    EXPECT_EQ(std::string(kUserAgent).size(), 111u);
    EXPECT_EQ(std::string(kBrowserArgs).size(), 92u);
    EXPECT_EQ(std::string(kUserAgent).find("Vantrel"), std::string::npos);
}

} // namespace
