// Duet invites (base32 of the address record and its one-time token, read back forgivingly),
// the tokens themselves, the display-name rule and the identity file.

#include "duet/display_name.h"
#include "duet/identity_store.h"
#include "duet/invite.h"
#include "duet/invite_tokens.h"
#include "duet_test_support.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <sys/stat.h>

using namespace vantrel;
using namespace vantrel::duet;
using namespace vantrel::duet::test_support;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// Has the shape the minting test checks for, 32 lower-case hex digits, but no InviteTokens object
// handed it out. So it can fill an invite and also stand for a token that must not be admitted.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// One IPv4 and one IPv6 address. The tests call this again to get the value to compare with, so it
// must give an equal record on each call.
EndpointAddr sampleAddr()
{
    return EndpointAddr{endpointIdOf(keyFrom(7)),
                        {IpAddr(asio::ip::make_address("192.168.1.20"), 50000),
                         IpAddr(asio::ip::make_address("::1"), 50000)}};
}

// Makes invite text from any JSON without going through makeInviteText, so the tests can hand
// readInvite records that the maker would not write.
std::string base32Of(std::string_view text)
{
    return base32Encode(bytesOf(text));
}

// Each character carries five bits. "f" is 01100110, which splits into 01100 (M) and 110 plus two
// zero bits (Y), so "MY" reads back. "MZ" ends in 11001, whose last two bits are spare but not
// zero, and is refused. One, three or six characters in the last group of eight cannot come from
// whole bytes, which rules out "M", "MZX" and "MZXW6Y".
TEST(DuetBase32, MatchesTheStandardVectorsAndRefusesAnythingElse)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "MY"},
        {"fo", "MZXQ"},
        {"foo", "MZXW6"},
        {"foob", "MZXW6YQ"},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base32Of(plain), encoded);
        const auto decoded = base32Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(textOf(*decoded), plain);
    }
    // Padding, lower case (the reader upper-cases first), a digit outside 2-7, impossible
    // lengths and set bits that carry no data.
    for (const char* bad : {"MY======", "my", "MZ1Q", "M", "MZX", "MZXW6Y", "MZ"})
        EXPECT_FALSE(base32Decode(bad)) << bad;
}

// base32Decode refuses lower case and stray characters, so readInvite has to fold case and drop
// hyphens and white space before it decodes. Each pasted form must give the same address and token
// as the untouched invite.
TEST(DuetInvites, ReadBackAsMadeThroughWhatPastingDoesToThem)
{
    const std::string invite = makeInviteText(sampleAddr(), kToken);
    auto plain = readInvite(invite);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_TRUE(plain->addr == sampleAddr());
    EXPECT_EQ(plain->token, kToken);
    // The JSON inside: the address record's keys, then the token.
    const auto json = base32Decode(invite);
    ASSERT_TRUE(json);
    // Only the start and the end of the JSON are pinned. The text between them, which holds the
    // IPv6 address, may change without failing here.
    EXPECT_THAT(textOf(*json), StartsWith(R"({"id":")" + endpointIdText(sampleAddr().id) +
                                          R"(","addrs":[{"Ip":"192.168.1.20:50000"},)"));
    EXPECT_THAT(textOf(*json), ::testing::EndsWith(R"(,"token":")" + kToken + R"("})"));

    std::string lower = invite;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string grouped;
    std::string lines;
    // The test on i keeps a separator off the front. Hyphens go in before characters 5, 10, 15 and
    // so on, line breaks before 40, 80 and so on.
    for (std::size_t i = 0; i < invite.size(); ++i) {
        grouped += (i && i % 5 == 0 ? "-" : "") + invite.substr(i, 1);
        lines += (i && i % 40 == 0 ? "\r\n" : "") + invite.substr(i, 1);
    }
    const std::vector<std::string> pasted = {
        lower,
        grouped,
        lines,
        "  \t" + invite + "\n",
        // No-break space, ideographic space and a line separator inside.
        invite.substr(0, 10) + "\u00a0" + invite.substr(10, 10) + "\u3000" + invite.substr(20, 5) +
            "\u2028" + invite.substr(25),
    };
    for (const std::string& text : pasted) {
        auto read = readInvite(text);
        ASSERT_TRUE(read.ok()) << text << ": " << read.error();
        EXPECT_TRUE(read->addr == sampleAddr()) << text;
        EXPECT_EQ(read->token, kToken) << text;
    }
}

// Two kinds of refusal are kept apart. Text that does not decode gets one fixed sentence, while
// text that decodes but holds no usable record gets a prefix followed by the reason.
TEST(DuetInvites, RefuseTextsThatAreNotInvites)
{
    const std::string invite = makeInviteText(sampleAddr(), kToken);
    const std::string notAnInvite = "That does not look like a Duet invite.";
    // Clean-up must not hide these faults: padding is refused even at the end, "hello world!"
    // still has its exclamation mark once the space is gone, and 1 is not in the base32 alphabet.
    for (const std::string& text :
         {invite + "=", base32Of("{}") + "======", std::string("hello world!"),
          invite.substr(0, invite.size() - 1) + "\u00e9", std::string("\xff\xfe"), invite + "1"}) {
        auto read = readInvite(text);
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_EQ(read.error(), notAnInvite) << text;
    }
    // Each of these is valid base32, so the failure comes from the JSON inside: no JSON at all, no
    // id, an id that is not an endpoint id, and a repeated key.
    const std::vector<std::pair<std::string, std::string>> unreadable = {
        {base32Of("abc"), "Invite is not readable: "},
        {base32Of(R"({"addrs":[]})"), "Invite is not readable: missing field `id`"},
        {base32Of(R"({"id":"x","addrs":[]})"), "Invite is not readable: "},
        {base32Of(R"({"id":"a","id":"b","addrs":[]})"),
         "Invite is not readable: duplicate field `id`"},
    };
    for (const auto& [text, message] : unreadable) {
        auto read = readInvite(text);
        ASSERT_FALSE(read.ok()) << message;
        EXPECT_THAT(read.error(), StartsWith(message));
        // Two rows expect only the prefix, which a message without a reason would also match. The
        // length check makes sure that something follows it.
        EXPECT_GT(read.error().size(), std::string("Invite is not readable: ").size());
    }
    // The array form and invites without a token are read too; other keys are ignored.
    const std::string id = endpointIdText(sampleAddr().id);
    // In the array form position replaces the keys: the id first, then the address list. An empty
    // list is accepted, so a readable invite need not hold an address to dial.
    auto arrayForm = readInvite(base32Of(R"([")" + id + R"(",[]])"));
    ASSERT_TRUE(arrayForm.ok()) << arrayForm.error();
    EXPECT_FALSE(arrayForm->token);
    auto extra = readInvite(base32Of(R"({"v":2,"id":")" + id + R"(","addrs":[],"token":7})"));
    ASSERT_TRUE(extra.ok()) << extra.error();
    EXPECT_FALSE(extra->token) << "a token that is no text is no token";
}

TEST(DuetInviteTokens, AdmitOnceForADayAndOnlyTheSixteenNewest)
{
    // The lambda reads this variable by reference, so adding to it ages the tokens without any
    // waiting.
    auto now = InviteTokens::Clock::now();
    InviteTokens tokens([&] { return now; });
    const std::string first = tokens.mint();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(tokens.admits(first));
    EXPECT_FALSE(tokens.admits(kToken));
    EXPECT_FALSE(tokens.admits(first.substr(0, 31)));
    EXPECT_FALSE(tokens.admits(""));
    // Asking does not use a token up, as minted.back() is admitted twice below. Only this call
    // ends the token's life before its time or the limit does.
    tokens.spend(first);
    EXPECT_FALSE(tokens.admits(first)) << "spent";

    std::vector<std::string> minted;
    // One more than the sixteen that are kept, so minted[0] is pushed out and minted[1] to
    // minted[16] stay.
    for (int i = 0; i < 17; ++i)
        minted.push_back(tokens.mint());
    EXPECT_FALSE(tokens.admits(minted.front())) << "the oldest of 17 went";
    for (std::size_t i = 1; i < minted.size(); ++i)
        EXPECT_TRUE(tokens.admits(minted[i])) << i;

    // The clock stood still while the tokens were minted, so this puts their age at 23:59:59,
    // which still counts. At exactly 24 hours they are refused.
    now += std::chrono::hours(24) - std::chrono::seconds(1);
    EXPECT_TRUE(tokens.admits(minted.back()));
    now += std::chrono::seconds(1);
    EXPECT_FALSE(tokens.admits(minted.back())) << "expired after 24 hours";
}

// Only a line feed ends the line; a lone carriage return is dropped as a control, so "Bea\rX\n"
// gives "BeaX". The line is cut before trimming, which leaves nothing of "\n Bea". Controls do not
// count towards the forty: 39 letters, a bell and two é keep the first é as the fortieth
// character. The limit counts characters, not bytes, since é takes two bytes in UTF-8.
TEST(DuetDisplayName, KeepsTheTrimmedFirstLineWithoutControlsUpToFortyCharacters)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Bea  \r\nsecond line", "Bea"},
        {"Bea\rX\n", "BeaX"},
        {std::string(50, 'x'), std::string(40, 'x')},
        {"Be\aa", "Bea"},
        {"\x7f\xc2\x85\xc2\x9f", ""}, // DEL, NEL and U+009F are controls
        {"\u00a0 Ana\u3000", "Ana"},
        {std::string(39, 'y') + "\a\u00e9\u00e9", std::string(39, 'y') + "\u00e9"},
        {"", ""},
        {"\n Bea", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(normalizeDisplayName(name), expected) << name;
    EXPECT_EQ(presentedName(""), "Vantrel");
    EXPECT_EQ(presentedName("Bea"), "Bea");
}

// Gives each test its own folder, named after the process and the test, so that parallel runs do
// not share a key file.
class DuetIdentityFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() /
                 ("vantrel-duet-identity-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path file() const { return m_root / "duet" / "identity.key"; }
    // Creates the folder too, because nothing has been minted when a test first writes a key. The
    // temporary stream closes at the end of its statement, so the bytes are written out before
    // load() runs.
    void writeFile(std::size_t size, char fill)
    {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << std::string(size, fill);
    }
    std::string readFile() const
    {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    SecretKey load()
    {
        return loadIdentity(m_root, [this](std::string_view line) { m_log.emplace_back(line); });
    }
    static unsigned modeOf(const fs::path& path)
    {
        // Zeroed first, so a failing lstat gives mode 0, which matches no expected value. lstat
        // describes a link itself and not its target.
        struct stat info
        {
        };
        ::lstat(path.c_str(), &info);
        return info.st_mode & 0777;
    }

    fs::path m_root;
    // Grows with each load(), so a test that compares the whole log has to clear it before the
    // next round.
    std::vector<std::string> m_log;
};

TEST_F(DuetIdentityFile, KeepsAThirtyTwoByteKeyAndReplacesAnyOtherLength)
{
    writeFile(32, 'k');
    SecretKey expected;
    expected.fill('k');
    EXPECT_EQ(load(), expected);
    EXPECT_EQ(load(), expected) << "the same id on every start";
    EXPECT_TRUE(m_log.empty());

    // One byte short and one byte over. Had the 33 bytes been cut to 32, the result would equal
    // the expected key, which the inequality below rules out.
    for (std::size_t size : {31u, 33u}) {
        m_log.clear();
        writeFile(size, 'k');
        const SecretKey key = load();
        EXPECT_NE(key, expected) << size;
        const std::string saved = readFile();
        ASSERT_EQ(saved.size(), 32u) << size;
        EXPECT_EQ(saved, std::string(key.begin(), key.end())) << size;
        EXPECT_EQ(m_log,
                  std::vector<std::string>{"[duet] identity.key is malformed; minting a new one"})
            << size;
        EXPECT_EQ(load(), key) << "the new key is kept";
    }
}

TEST_F(DuetIdentityFile, IsMintedPrivateNeverThroughALinkAndTightened)
{
    const SecretKey minted = load();
    EXPECT_TRUE(m_log.empty()) << "a missing file is replaced silently";
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(file().parent_path()), 0700u);
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
        EXPECT_EQ(entry.path().filename(), "identity.key") << "no temporary file is left";

    // Loosens both modes by hand. The next load must keep the key and still bring the file and its
    // folder back to owner-only access.
    fs::permissions(file(), fs::perms(0644));
    fs::permissions(file().parent_path(), fs::perms(0755));
    EXPECT_EQ(load(), minted);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(file().parent_path()), 0700u);

    // A link in the key's place is neither read nor written through.
    const fs::path elsewhere = m_root / "elsewhere.key";
    // A full 32 bytes, so that a reader following the link would accept them as a key and return
    // them. A shorter file would be replaced for its length and prove nothing.
    std::ofstream(elsewhere, std::ios::binary) << std::string(32, 'e');
    fs::remove(file());
    fs::create_symlink(elsewhere, file());
    const SecretKey replaced = load();
    SecretKey linked;
    linked.fill('e');
    EXPECT_NE(replaced, linked);
    EXPECT_FALSE(fs::is_symlink(file()));
    std::ifstream in(elsewhere, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(32, 'e'));
}

TEST_F(DuetIdentityFile, WithoutAFolderTheKeyLastsOneRun)
{
    std::vector<std::string> log;
    const auto sink = [&](std::string_view line) { log.emplace_back(line); };
    // With no folder to keep it in, each call mints its own key, so two calls differ and each one
    // logs the line.
    EXPECT_NE(loadIdentity(std::nullopt, sink), loadIdentity(std::nullopt, sink));
    EXPECT_EQ(log,
              std::vector<std::string>(2, "[duet] no app data dir; using an ephemeral identity"));

    log.clear();
    // A plain file cannot hold the subfolder, so saving fails. The reason in the brackets comes
    // from the failure itself, which is why only the two ends of the message are compared.
    std::ofstream(m_root / "blocked") << "a file where the folder should be";
    (void)loadIdentity(m_root / "blocked", sink);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], StartsWith("[duet] could not persist identity ("));
    EXPECT_THAT(log[0], ::testing::EndsWith("); invite will change on restart"));
}

} // namespace
