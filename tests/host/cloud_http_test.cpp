// The HTTP relay against a raw HTTP server on 127.0.0.1: what reaches the server, what the
// commands answer, and the events of a stream, in order.

#include "app/commands.h"
#include "app/host.h"
#include "raw_http_server.h"
#include "web/cloud_http.h"
#include "web/commands.h"
#include "web/utf8_chunks.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>

using namespace vantrel;
using namespace std::chrono_literals;
using test::RawExchange;
using test::RawHttpServer;
using Lines = std::vector<std::string>;

namespace {

// Drives the cloud HTTP commands from dispatch to answer over real local sockets, after checking
// the UTF-8 decoding by itself. Relay owns a runtime, a command registry and the HTTP service, and
// turns events and answers into text lines in one locked log, which the tests compare word for
// word. RawHttpServer handlers play the remote side and keep the requests, so both ends of an
// exchange can be checked. Waiting is done by polling: waitUntil gives false after its deadline,
// so a missing answer becomes a failed comparison instead of a hang. The service must be stopped
// before the runtime is shut down.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds deadline = 20s)
{
    // The steady clock does not jump when the system time is changed, so the deadline stays a true
    // length of time.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Calls the two commands the way the channel does and keeps, in order, every event sent
// ("<window> <payload>") and every answer ("answer ok <json>" or "answer rejected <text>").
class Relay
{
public:
    // The limit is a parameter so that a test can reach it with a small body; BoundsTheReplyBody
    // uses 1024.
    explicit Relay(std::uint64_t maxBodyBytes = web::kMaxReplyBody)
    {
        // The service gets no threads from here, only a function that hands work to this object's
        // runtime. That is why the runtime must outlive the service's last piece of work.
        auto started = web::CloudHttp::start(
            [this](std::function<void()> work) { m_runtime.spawn(std::move(work)); },
            maxBodyBytes);
        // A constructor cannot return the error, so it throws and the test fails with the
        // service's own text.
        if (!started)
            throw std::runtime_error(started.error());
        m_service = *started;
        auto added = web::addCloudHttpCommands(
            m_commands, m_service, [this](const QString& label, const Json& payload) {
                // The window label comes first, so an event line begins with "main " and cannot be
                // mistaken for an answer line.
                record(label.toStdString() + " " + toJsonText(payload));
            });
        EXPECT_TRUE(added.ok());
    }
    ~Relay()
    {
        // Stopping first ends the open exchanges while the runtime can still carry their last
        // events and answers. Both calls belong in the destructor body: m_log and m_mutex are
        // declared last and so destroyed first, and a callback arriving after that would write
        // into dead members.
        m_service->stop();
        m_runtime.shutdown();
    }

    // Dispatches and returns at once; the answer lands in the log.
    void start(const std::string& command, Json args)
    {
        // The flag tells whether the command accepted the call, not whether the exchange worked. A
        // timeout is therefore "answer ok" with success false, and "rejected" is left for
        // arguments that cannot be read.
        auto reply = std::make_shared<app::Reply>([this](bool ok, std::string text) {
            record(std::string("answer ") + (ok ? "ok " : "rejected ") + text);
        });
        m_commands.dispatch(app::Call{command, std::move(args), QStringLiteral("main"), reply},
                            m_runtime);
    }

    // Dispatches and waits for the answer, returning the log lines this call added.
    Lines run(const std::string& command, Json args)
    {
        // Both marks are taken before the call starts, since a quick answer could otherwise
        // already be counted and the wait would run to its deadline. The slice holds every line
        // logged from here on, so run gives a clean result only while no other call is active.
        const std::size_t from = log().size();
        const std::size_t answersBefore = answers();
        start(command, std::move(args));
        // The result is not checked. After the deadline the lines logged so far are returned, and
        // the caller's comparison fails with them on show.
        waitUntil([&] { return answers() > answersBefore; });
        const Lines all = log();
        return Lines(all.begin() + std::ptrdiff_t(from), all.end());
    }

    // The answer alone, for a whole request (while other calls may still send events).
    std::string request(Json args)
    {
        // Event lines of other calls are skipped, but the first answer is taken whoever it belongs
        // to. This holds only while no other started call is answered in the meantime.
        for (const std::string& line : run("cloud_http_request", std::move(args))) {
            if (line.starts_with("answer "))
                return line;
        }
        return "no answer";
    }

    Lines log() const
    {
        // Returns a copy made under the lock, so a test can walk through it while callbacks keep
        // adding lines.
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    std::size_t answers() const
    {
        std::lock_guard lock(m_mutex);
        return std::size_t(std::count_if(m_log.begin(), m_log.end(), [](const std::string& l) {
            return l.starts_with("answer ");
        }));
    }
    void stop() { m_service->stop(); }

private:
    void record(std::string line)
    {
        // Callbacks arrive on other threads. The lock makes each line whole, and the order of the
        // log is the order in which the callbacks got here.
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(line));
    }

    // Declared before the registry and the service that use it, so it is destroyed after both.
    app::Runtime m_runtime{4, 2};
    app::CommandRegistry m_commands;
    std::shared_ptr<web::CloudHttp> m_service;
    mutable std::mutex m_mutex;
    Lines m_log;
};

// Builds the answer expected for an exchange that failed. The text is compared as a whole, so the
// order of the three members matters as well as their values.
std::string failed(const std::string& error)
{
    return "answer ok " +
           toJsonText(Json{{"success", false}, {"error", error}, {"networkError", true}});
}

// ---- Text out of a body --------------------------------------------------------------------

TEST(Utf8Chunks, NeverSplitACharacterAndReplaceWhatCanNeverBeOne)
{
    struct Case
    {
        const char* what;
        Lines pieces;
        // A piece that yields no text adds no entry here, so this list can be shorter than the
        // pieces.
        Lines chunks; // what push gives for each piece that yields text, then finish
    };
    // In the first case "a" comes out at once and E2 82 is held back until AC completes the euro
    // sign, giving "€b". A started character that is cut off counts as one fault, so E2 82
    // followed by A gives one replacement. Bytes of forms that are never allowed count one by one:
    // C0 AF gives two, the surrogate ED A0 80 three, F4 90 80 80 four. The literal is split before
    // b because b is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"three-byte character over two pieces",
         {"a\xE2\x82",
          "\xAC"
          "b",
          "z"},
         {"a", "€b", "z"}},
        {"four-byte character byte by byte",
         {"\xF0", "\x9F", "\x98", "\x80!"},
         {"\xF0\x9F\x98\x80!"}},
        {"body ends inside a character: one replacement", {"a\xE2\x82"}, {"a", "\uFFFD"}},
        {"a byte that never starts a character, then plenty of text",
         {"ok\xFFthen more than eight bytes"},
         {"ok\uFFFDthen more than eight bytes"}},
        {"a cut character that the next piece does not complete",
         {"x\xE2\x82", "A"},
         {"x", "\uFFFDA"}},
        {"overlong, surrogate and out-of-range forms",
         {"\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80"},
         {"\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD"}},
        {"a stray continuation byte at a piece's end", {"ab\x80", "cd"}, {"ab\uFFFD", "cd"}},
    };
    for (const Case& c : cases) {
        web::Utf8Chunker chunker;
        web::Utf8Check check; // the whole-reply path's check, fed the same pieces
        std::string body;
        Lines got;
        for (const std::string& piece : c.pieces) {
            if (std::string text = chunker.push(piece); !text.empty())
                got.push_back(text);
            body += piece;
            // The check is given the whole body so far, not just the new piece, unlike the
            // chunker, which keeps its own held-back bytes.
            check.advance(body);
        }
        // Only finish can tell that a held-back start of a character will never be completed.
        // Without it, the text would end silently short.
        if (std::string rest = chunker.finish(); !rest.empty())
            got.push_back(rest);
        EXPECT_EQ(got, c.chunks) << c.what;

        std::string joined;
        for (const std::string& chunk : c.chunks)
            joined += chunk;
        // Cutting a body into pieces must not change its text: the chunks joined together equal
        // the whole body decoded at once.
        EXPECT_EQ(web::decodeUtf8Lossy(body), joined) << c.what;
        // A body is well formed exactly when decoding left it as it was. In this table that is
        // true of the first two cases only.
        EXPECT_EQ(check.wellFormed(body), joined == body) << c.what;
    }
}

// The scan skips ASCII in blocks: a character or a bad byte is found wherever it falls.
TEST(Utf8Chunks, FindsCharactersAndFaultsAtEveryOffset)
{
    // For blocks of 8, 16 or 32 bytes counted from the start of the text, offsets 0 to 47 put the
    // character at each position in a block, including across the edge between two.
    for (std::size_t at = 0; at < 48; ++at) {
        const std::string before(at, 'a');
        // The long tail gives the scan more plain text after the fault, so its way back into the
        // fast path is covered too.
        const std::string after(40, 'z');
        const std::string good = before + "\xE2\x82\xAC" + after;
        const std::string bad = before + "\xFF" + after;
        EXPECT_EQ(web::decodeUtf8Lossy(good), good) << at;
        EXPECT_EQ(web::decodeUtf8Lossy(bad), before + "\uFFFD" + after) << at;
        web::Utf8Check goodCheck, badCheck;
        goodCheck.advance(good);
        badCheck.advance(bad);
        EXPECT_TRUE(goodCheck.wellFormed(good)) << at;
        EXPECT_FALSE(badCheck.wellFormed(bad)) << at;
    }
}

// ---- Whole requests ------------------------------------------------------------------------

TEST(CloudHttpRequest, AnswersEveryCompleteReplyWithItsStatusAndBody)
{
    RawHttpServer server([](RawExchange& x) {
        const std::string& target = x.request.target;
        // The body of /bytes is built with an explicit length because its first byte is zero, and
        // a plain literal would end there. The body of /latin1 has E9 with no continuation byte
        // after it and ends inside a three-byte character.
        if (target == "/missing")
            x.send(test::replyText(404, "not here"));
        else if (target == "/bytes")
            x.send(test::replyText(200, std::string("\x00\xFF\x10z", 4)));
        else if (target == "/latin1")
            x.send(test::replyText(500, "caf\xE9 \xE2\x82"));
        else if (target == "/pieces")
            x.send(test::chunkedHead() + test::chunkText("one ") + test::chunkText("two") +
                   std::string(test::kLastChunk));
    });
    Relay relay;
    struct Case
    {
        Json args;
        std::string answer;
    };
    // Any complete reply counts as success, 404 and 500 included; the status is for the caller to
    // judge. "Binary" is matched in either case and gives Base64, so 00 FF 10 7A becomes AP8Qeg==.
    // "binary " with a trailing blank is not recognised and falls back to text, where FF turns
    // into a replacement character. A HEAD request gives an empty body although the server's
    // handler supplied one.
    const Case cases[] = {
        {{{"url", server.url("/missing")}},
         R"(answer ok {"success":true,"status":404,"body":"not here"})"},
        {{{"url", server.url("/missing")}, {"method", "head"}},
         R"(answer ok {"success":true,"status":404,"body":""})"},
        {{{"url", server.url("/bytes")}, {"responseType", "Binary"}},
         R"(answer ok {"success":true,"status":200,"body":"AP8Qeg=="})"},
        {{{"url", server.url("/bytes")}, {"responseType", "binary "}},
         "answer ok {\"success\":true,\"status\":200,\"body\":\"\\u0000\uFFFD\\u0010z\"}"},
        {{{"url", server.url("/latin1")}},
         "answer ok {\"success\":true,\"status\":500,\"body\":\"caf\uFFFD \uFFFD\"}"},
        {{{"url", server.url("/pieces")}},
         R"(answer ok {"success":true,"status":200,"body":"one two"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relay.request(c.args), c.answer) << c.args.dump();
}

TEST(CloudHttpRequest, SendsTheMethodHeadersAndBodyAsGiven)
{
    RawHttpServer server([](RawExchange& x) { x.send(test::replyText(200, "ok")); });
    Relay relay;
    const std::string big(2 << 20, 'b'); // large enough for libcurl to want a 100-continue
    struct Case
    {
        std::string path;
        Json args; // url added
        std::string method;
        std::string body;
        // Names are written in lower case because the relay sends them so, whatever the caller's
        // spelling was.
        Lines headLines; // must appear in the head exactly so
        Lines absent;    // header names that must not be sent
    };
    // The method is trimmed and put in capitals, and an empty or missing one means GET. A GET may
    // carry a body. Content-Type must be absent unless the caller gave one, since libcurl adds a
    // form type to posted data by itself. Blanks around a Base64 body are trimmed before decoding.
    // An empty header value is still sent, which libcurl does not do for a plain "name:" line. Of
    // x-one given in two spellings, the later value goes out.
    const Case cases[] = {
        {"/post",
         {{"method", " post "}, {"headers", {{"Content-Type", "text/plain"}}}, {"body", "hello"}},
         "POST",
         "hello",
         {"content-type: text/plain"},
         {"expect"}},
        {"/big", {{"method", "put"}, {"body", big}}, "PUT", big, {}, {"expect", "content-type"}},
        {"/get-with-body", {{"body", "x"}}, "GET", "x", {}, {"content-type"}},
        {"/b64",
         {{"method", "patch"}, {"bodyEncoding", "BASE64"}, {"body", "  aGVsbG8=\n"}},
         "PATCH",
         "hello",
         {},
         {}},
        {"/b64-no-body",
         {{"method", ""}, {"bodyEncoding", "base64"}},
         "GET",
         "",
         {},
         {"content-length"}},
        {"/headers",
         {{"headers", {{"X-Mixed-Case", "v"}, {"x-empty", ""}, {"X-Tab", "a\tb \xC3\xA9"}}}},
         "GET",
         "",
         {"x-mixed-case: v", "x-empty:", "x-tab: a\tb \xC3\xA9"},
         {}},
        {"/replace",
         {{"headers", {{"X-One", "first"}, {"x-one", "second"}}}},
         "GET",
         "",
         {"x-one: second"},
         {}},
    };
    for (const Case& c : cases) {
        Json args = c.args;
        // Each case has its own path, so requestTo below finds the request of this case and no
        // other.
        args["url"] = server.url(c.path);
        EXPECT_EQ(relay.request(args), R"(answer ok {"success":true,"status":200,"body":"ok"})")
            << c.path;
        const auto seen = server.requestTo(c.path);
        ASSERT_TRUE(seen) << c.path;
        EXPECT_EQ(seen->method, c.method) << c.path;
        // Compared inside EXPECT_TRUE with only the size reported, so that a failure does not
        // print two megabytes of body.
        EXPECT_TRUE(seen->body == c.body) << c.path << " body of " << seen->body.size();
        // The line is searched for with its line breaks on both sides, so it must match in full.
        // "x-empty:" followed by a blank, for example, would not be accepted.
        for (const std::string& line : c.headLines)
            EXPECT_NE(seen->head.find("\r\n" + line + "\r\n"), std::string::npos)
                << c.path << ": " << line << " in\n"
                << seen->head;
        for (const std::string& name : c.absent)
            EXPECT_FALSE(seen->header(name)) << c.path << ": " << name;
    }
}

TEST(CloudHttpRequest, RefusesBadOptionsBeforeAnythingIsSent)
{
    RawHttpServer server([](RawExchange& x) { x.send(test::replyText(200, "")); });
    Relay relay;
    const std::string url = server.url();
    struct Case
    {
        Json args;
        std::string answer;
    };
    // A missing, blank or null url all read as no url. Method errors show the name after trimming
    // and capitals, and the no-break space C2 A0 is not trimmed. Offsets count bytes from zero: in
    // "a\r\nb" the carriage return is at 1. Blanks inside Base64 are not skipped, unlike those
    // around it, so the line feed in "aG\nk=" is reported as symbol 42's counterpart, 10, at
    // offset 2.
    const Case cases[] = {
        {Json::object(), failed("url is required")},
        {{{"url", " \t\n"}}, failed("url is required")},
        {{{"url", nullptr}, {"method", "post"}}, failed("url is required")},
        {{{"url", url}, {"method", "ge t"}}, failed("Unknown HTTP method: GE T")},
        {{{"url", url}, {"method", "GET\xC2\xA0"}}, failed("Unknown HTTP method: GET\xC2\xA0")},
        {{{"url", url}, {"headers", {{"x", "a\r\nb"}}}},
         failed("Invalid header value for 'x': byte 0x0D at offset 1 is not allowed in a "
                "header value")},
        {{{"url", url}, {"headers", {{"x", "del\x7F"}}}},
         failed("Invalid header value for 'x': byte 0x7F at offset 3 is not allowed in a "
                "header value")},
        {{{"url", url}, {"headers", {{"bad name", "v"}}}},
         failed("Invalid header name 'bad name': byte 0x20 at offset 3 is not allowed in a "
                "header name")},
        {{{"url", url}, {"headers", {{"", "v"}}}},
         failed("Invalid header name '': the name is empty")},
        {{{"url", url}, {"bodyEncoding", "Base64"}, {"body", "aGk*"}},
         failed("Invalid base64 body: Invalid symbol 42, offset 3.")},
        {{{"url", url}, {"bodyEncoding", "base64"}, {"body", "aG\nk="}},
         failed("Invalid base64 body: Invalid symbol 10, offset 2.")},
        // Wrong JSON types are the argument reader's: the call is refused outright.
        {{{"url", url}, {"headers", {{"x", 5}}}},
         "answer rejected invalid args `headers` for command `cloud_http_request`: invalid "
         "type: integer `5`, expected a string"},
        {{{"url", url}, {"timeout", -1}},
         "answer rejected invalid args `timeout` for command `cloud_http_request`: invalid "
         "value: integer `-1`, expected u64"},
        {{{"url", url}, {"timeout", 1.5}},
         "answer rejected invalid args `timeout` for command `cloud_http_request`: invalid "
         "type: floating point `1.5`, expected u64"},
        {{{"url", 7}},
         "answer rejected invalid args `url` for command `cloud_http_request`: invalid type: "
         "integer `7`, expected a string"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relay.request(c.args), c.answer) << c.args.dump();
    // Refusal must come before the connection, not just before the request: the server was never
    // even contacted.
    EXPECT_EQ(server.connections(), 0);
}

TEST(CloudHttpRequest, FailsWithTheClientsOwnTextWhenTheExchangeBreaks)
{
    // A port that was ours a moment ago: nothing listens there now.
    std::uint16_t closedPort = 0;
    {
        RawHttpServer gone([](RawExchange&) {});
        // The port number is copied out before the server goes at the end of this block and frees
        // the port.
        closedPort = gone.port();
    }
    RawHttpServer server([](RawExchange& x) {
        if (x.request.target == "/hang-up")
            return; // closes without a word
        // The head promises 100 bytes and only 7 follow, with the connection held open. The reply
        // can then neither complete nor break off, so the time limit alone ends it.
        x.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        x.holdUntilClientCloses();
    });
    Relay relay;
    const std::string refused =
        relay.request({{"url", "http://127.0.0.1:" + std::to_string(closedPort) + "/"}});
    EXPECT_TRUE(refused.starts_with(R"(answer ok {"success":false,"error":")")) << refused;
    // The wording of a refused connection differs between libcurl versions, so only the common
    // part is matched, with the first letter left out to allow either case.
    EXPECT_NE(refused.find("onnect"), std::string::npos) << refused;
    EXPECT_EQ(relay.request({{"url", server.url("/hang-up")}}), failed("Empty reply from server"));
    // The status and the partial body had already arrived, yet the answer holds neither: a whole
    // request gives a complete reply or an error.
    EXPECT_EQ(relay.request({{"url", server.url("/stall")}, {"timeout", 300}}),
              failed("Request timed out"));
    // Zero is a limit that has already run out. It must not reach libcurl as it is, because there
    // a timeout of 0 means no limit.
    EXPECT_EQ(relay.request({{"url", server.url("/stall")}, {"timeout", 0}}),
              failed("Request timed out"));
}

TEST(CloudHttpRequest, SpeaksOnlyHttpAndHttpsAndRevealsNothingElse)
{
    const auto secret = std::filesystem::temp_directory_path() / "vantrel-relay-secret.txt";
    const std::string marker = "vantrel-secret-4b1d";
    std::ofstream(secret) << marker;
    // This server would answer anyone who connects, so its connection count at the end shows
    // whether a refused scheme still led to a connection.
    RawHttpServer elsewhere([](RawExchange& x) { x.send(test::replyText(200, "reached")); });
    const std::string elsewhereAuthority = "127.0.0.1:" + std::to_string(elsewhere.port());
    RawHttpServer server([&](RawExchange& x) {
        std::string target = x.request.target.substr(std::string_view("/to/").size());
        x.send(test::replyText(302, "", "Location: " + target + "\r\n"));
    });
    Relay relay;
    // The first five name a scheme directly, once in capitals. The last three start as plain http
    // and change scheme in the redirect, so checking only the first address would not be enough.
    const std::string urls[] = {
        "file://" + secret.string(),
        "FILE://" + secret.string(),
        "ftp://" + elsewhereAuthority + "/",
        "dict://" + elsewhereAuthority + "/",
        "gopher://" + elsewhereAuthority + "/",
        server.url("/to/file://" + secret.string()),
        server.url("/to/ftp://" + elsewhereAuthority + "/"),
        server.url("/to/telnet://" + elsewhereAuthority),
    };
    for (const std::string& url : urls) {
        const Lines lines = relay.run("cloud_http_request", {{"url", url}});
        ASSERT_EQ(lines.size(), 1u);
        // The fixed prefix is cut off to leave the JSON. The refusal comes as an ordinary failed
        // exchange, not as a rejected call.
        const Json answer = Json::parse(lines[0].substr(std::string_view("answer ok ").size()));
        EXPECT_EQ(answer["success"], false) << url;
        EXPECT_EQ(answer["networkError"], true) << url;
        EXPECT_EQ(answer["error"].get<std::string>().find(marker), std::string::npos) << url;
        EXPECT_EQ(lines[0].find(marker), std::string::npos) << url;
    }
    // The stream refuses the same way, with nothing of the file in any event.
    const Lines streamed =
        relay.run("cloud_http_stream", {{"requestId", "f"}, {"url", "file://" + secret.string()}});
    // Two lines mean the end event and the answer, with no data event between them.
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_TRUE(streamed[0].starts_with(R"(main {"requestId":"f","kind":"end","error":)"));
    for (const std::string& line : streamed)
        EXPECT_EQ(line.find(marker), std::string::npos);
    // Covers the direct addresses and the redirected ones together.
    EXPECT_EQ(elsewhere.connections(), 0);
    std::filesystem::remove(secret);
}

TEST(CloudHttpRequest, FollowsRedirectsWithoutCarryingCredentialsToAnotherOrigin)
{
    RawHttpServer other([](RawExchange& x) { x.send(test::replyText(200, "landed elsewhere")); });
    RawHttpServer server([&](RawExchange& x) {
        const std::string& target = x.request.target;
        const auto redirect = [&](int status, const std::string& to) {
            x.send(test::replyText(status, "redirect body", "Location: " + to + "\r\n"));
        };
        // The Location values cover a full address, an absolute path and a relative one:
        // "landing?from=303" is resolved against /see-other and becomes /landing?from=303. The
        // queries let the test find each landing request separately.
        if (target == "/cross")
            redirect(307, other.url("/landing"));
        else if (target == "/same")
            redirect(308, "/landing?from=same");
        else if (target == "/see-other")
            redirect(303, "landing?from=303");
        else if (target == "/found")
            redirect(302, "/landing?from=302");
        else if (target == "/loop")
            redirect(301, "/loop");
        else if (target == "/no-location")
            x.send(test::replyText(302, "stay"));
        else
            x.send(test::replyText(200, "landed"));
    });
    Relay relay;
    // The first four carry credentials, under names in mixed case. X-Trace and Content-Type are
    // ordinary and show that only the credentials are removed.
    const Json credentials = {{"Authorization", "Bearer t"}, {"X-Api-Key", "k1"},
                              {"x-goog-api-key", "k2"},      {"Cookie", "c=1"},
                              {"X-Trace", "kept"},           {"Content-Type", "text/plain"}};
    auto post = [&](const std::string& url) {
        return relay.request(
            {{"url", url}, {"method", "POST"}, {"headers", credentials}, {"body", "payload"}});
    };
    const std::string landed = R"(answer ok {"success":true,"status":200,"body":"landed"})";
    const char* const secrets[] = {"authorization", "x-api-key", "x-goog-api-key", "cookie"};

    // Another port is another origin: the credentials stay behind, the rest goes on.
    EXPECT_EQ(post(server.url("/cross")),
              R"(answer ok {"success":true,"status":200,"body":"landed elsewhere"})");
    const auto atOther = other.requestTo("/landing");
    ASSERT_TRUE(atOther);
    for (const char* name : secrets)
        EXPECT_FALSE(atOther->header(name)) << name;
    EXPECT_EQ(atOther->header("x-trace"), "kept");
    // 307 keeps the method and body even when the origin changes; only the credential headers are
    // lost.
    EXPECT_EQ(atOther->method, "POST");
    EXPECT_EQ(atOther->body, "payload");

    // The same origin keeps them; 308 keeps method and body.
    EXPECT_EQ(post(server.url("/same")), landed);
    const auto same = server.requestTo("/landing?from=same");
    ASSERT_TRUE(same);
    for (const char* name : secrets)
        EXPECT_TRUE(same->header(name)) << name;
    EXPECT_EQ(same->method, "POST");
    EXPECT_EQ(same->body, "payload");

    // 303 and 302 turn a POST into a GET without its body.
    for (const char* from : {"303", "302"}) {
        // The loop variable is a plain character pointer, so it is compared through std::string to
        // compare the text and not the addresses.
        EXPECT_EQ(post(server.url(from == std::string("303") ? "/see-other" : "/found")), landed);
        const auto got = server.requestTo(std::string("/landing?from=") + from);
        ASSERT_TRUE(got) << from;
        EXPECT_EQ(got->method, "GET") << from;
        EXPECT_EQ(got->body, "") << from;
        // Content-Type describes a body, so it has to go when the body does.
        EXPECT_FALSE(got->header("content-type")) << from;
    }

    // Following stops at ten redirects and the call fails; the last 301 is not handed over as a
    // reply.
    EXPECT_EQ(relay.request({{"url", server.url("/loop")}}),
              failed("Maximum (10) redirects followed"));
    // A 302 that names no target cannot be followed, so it is an ordinary final reply with its own
    // body.
    EXPECT_EQ(relay.request({{"url", server.url("/no-location")}}),
              R"(answer ok {"success":true,"status":302,"body":"stay"})");
    // A redirect's own body never reaches the caller of a stream either.
    EXPECT_EQ(relay.run("cloud_http_stream", {{"requestId", "r"}, {"url", server.url("/same")}}),
              (Lines{R"(main {"requestId":"r","kind":"data","chunk":"landed"})",
                     R"(main {"requestId":"r","kind":"end","status":200})",
                     R"(answer ok {"success":true,"status":200})"}));
}

TEST(CloudHttpRequest, BoundsTheReplyBody)
{
    // The bodies are one byte over the limit, exactly at it, announced but never sent, and four
    // chunks of 400 bytes whose total of 1600 no length gives in advance.
    RawHttpServer server([](RawExchange& x) {
        const std::string& target = x.request.target;
        if (target == "/announced")
            x.send(test::replyText(200, std::string(1025, 'a')));
        else if (target == "/at-limit")
            x.send(test::replyText(200, std::string(1024, 'a')));
        else if (target == "/head")
            x.send("HTTP/1.1 200 OK\r\nContent-Length: 999999\r\nConnection: close\r\n\r\n");
        else {
            x.send(test::chunkedHead());
            for (int i = 0; i < 4; ++i)
                x.send(test::chunkText(std::string(400, 'c')));
            x.send(test::kLastChunk);
        }
    });
    Relay relay(1024);
    const std::string tooLarge = web::bodyTooLargeText(1024);
    // For a whole request, going over the limit gives the error alone; what had been received is
    // not passed on cut short.
    EXPECT_EQ(relay.request({{"url", server.url("/announced")}}), failed(tooLarge));
    EXPECT_EQ(relay.request({{"url", server.url("/unannounced")}}), failed(tooLarge));
    // The limit itself is allowed: 1024 bytes pass where 1025 fail.
    EXPECT_EQ(relay.request({{"url", server.url("/at-limit")}}),
              R"(answer ok {"success":true,"status":200,"body":")" + std::string(1024, 'a') +
                  "\"}");
    // A HEAD reply announces a length it never sends.
    EXPECT_EQ(relay.request({{"url", server.url("/head")}, {"method", "HEAD"}}),
              R"(answer ok {"success":true,"status":200,"body":""})");

    const std::string piece = std::string(400, 'c');
    // Two pieces make 800 bytes and are relayed. The third would make 1200, so it is dropped
    // whole, not cut to the 224 bytes still free. The end event carries both the status and the
    // error, because the head had arrived before the failure.
    EXPECT_EQ(
        relay.run("cloud_http_stream", {{"requestId", "s"}, {"url", server.url("/s")}}),
        (Lines{R"(main {"requestId":"s","kind":"data","chunk":")" + piece + "\"}",
               R"(main {"requestId":"s","kind":"data","chunk":")" + piece + "\"}",
               R"(main {"requestId":"s","kind":"end","status":200,"error":")" + tooLarge + "\"}",
               failed(tooLarge)}));
}

// ---- Streams -------------------------------------------------------------------------------

TEST(CloudHttpStream, RelaysPiecesInOrderThenOneEndThenTheAnswer)
{
    RawHttpServer server([](RawExchange& x) {
        x.send(test::chunkedHead(201));
        // The euro sign is split over the first two chunks, so the relay has to hold E2 82 back.
        // The first event is "a" alone and the second starts with the whole character.
        for (const char* piece : {"a\xE2\x82",
                                  "\xAC"
                                  "b",
                                  "z"}) {
            x.send(test::chunkText(piece));
            // The pause keeps the chunks apart on the wire. Without it several could arrive
            // together and be relayed as fewer events than the test lists.
            x.pause(30ms);
        }
        x.send(test::kLastChunk);
    });
    Relay relay;
    // A null timeout is accepted like a missing one. The answer repeats the status but not the
    // text, which the caller already has from the events.
    EXPECT_EQ(relay.run("cloud_http_stream", {{"requestId", "http_1_abc"},
                                              {"url", server.url("/gen")},
                                              {"method", " post "},
                                              {"body", "{}"},
                                              {"timeout", nullptr}}),
              (Lines{R"(main {"requestId":"http_1_abc","kind":"data","chunk":"a"})",
                     R"(main {"requestId":"http_1_abc","kind":"data","chunk":"€b"})",
                     R"(main {"requestId":"http_1_abc","kind":"data","chunk":"z"})",
                     R"(main {"requestId":"http_1_abc","kind":"end","status":201})",
                     R"(answer ok {"success":true,"status":201})"}));
    const auto seen = server.requestTo("/gen");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_FALSE(seen->header("expect"));
}

TEST(CloudHttpStream, EndsExactlyOnceWhateverGoesWrong)
{
    std::uint16_t closedPort = 0;
    {
        RawHttpServer gone([](RawExchange&) {});
        closedPort = gone.port();
    }
    RawHttpServer server([](RawExchange& x) {
        if (x.request.target == "/stall-after-head") {
            x.send(test::chunkedHead() + test::chunkText("so far"));
            x.holdUntilClientCloses();
        } else if (x.request.target == "/cut-inside-a-character") {
            // The final chunk is missing, so the closed connection is a broken exchange and not a
            // normal end of the body.
            x.send(test::chunkedHead() + test::chunkText("a\xE2\x82"));
        } else {
            x.holdUntilClientCloses();
        }
    });
    Relay relay;
    struct Case
    {
        Json args;
        Lines lines;
    };
    // Without a usable requestId there is nothing to address an event to, so only the answer
    // reports the fault. With one, a refused option still sends an end event, so a listener
    // waiting for that id is released. The end event has a status only if the head arrived: r3
    // times out after it and has 200, r4 times out before it and has none.
    const Case cases[] = {
        {{{"requestId", "r1"}},
         {R"(main {"requestId":"r1","kind":"end","error":"url is required"})",
          failed("url is required")}},
        {{{"url", server.url("/x")}}, {failed("requestId is required")}},
        {{{"requestId", "  "}, {"url", server.url("/x")}}, {failed("requestId is required")}},
        {{{"requestId", "r2"}, {"url", server.url("/x")}, {"method", "B@D"}},
         {R"(main {"requestId":"r2","kind":"end","error":"Unknown HTTP method: B@D"})",
          failed("Unknown HTTP method: B@D")}},
        {{{"requestId", "r3"}, {"url", server.url("/stall-after-head")}, {"timeout", 300}},
         {R"(main {"requestId":"r3","kind":"data","chunk":"so far"})",
          R"(main {"requestId":"r3","kind":"end","status":200,"error":"Request timed out"})",
          failed("Request timed out")}},
        {{{"requestId", "r4"}, {"url", server.url("/stall-before-head")}, {"timeout", 300}},
         {R"(main {"requestId":"r4","kind":"end","error":"Request timed out"})",
          failed("Request timed out")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relay.run("cloud_http_stream", c.args), c.lines) << c.args.dump();

    // The connection ends inside a chunk and a character: what came is flushed, then the end.
    const Lines cut =
        relay.run("cloud_http_stream",
                  {{"requestId", "r5"}, {"url", server.url("/cut-inside-a-character")}});
    // The four lines are "a", a replacement for the unfinished character, the end event and the
    // answer. The flush must come before the end, since the end is the last event of a stream.
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[0], R"(main {"requestId":"r5","kind":"data","chunk":"a"})");
    EXPECT_EQ(cut[1], "main {\"requestId\":\"r5\",\"kind\":\"data\",\"chunk\":\"\uFFFD\"}");
    // Only the start is compared, because the rest is the HTTP library's own wording for a broken
    // transfer.
    EXPECT_TRUE(
        cut[2].starts_with(R"(main {"requestId":"r5","kind":"end","status":200,"error":")"))
        << cut[2];
    EXPECT_TRUE(cut[3].starts_with(R"(answer ok {"success":false,"error":")")) << cut[3];

    const Lines refused = relay.run(
        "cloud_http_stream",
        {{"requestId", "r6"}, {"url", "http://127.0.0.1:" + std::to_string(closedPort) + "/"}});
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_TRUE(refused[0].starts_with(R"(main {"requestId":"r6","kind":"end","error":")"))
        << refused[0];
    // The status is left out when there was none, not sent as zero or null.
    EXPECT_EQ(refused[0].find("\"status\""), std::string::npos);
}

TEST(CloudHttpStream, LongStreamsHoldNoThreadOthersWaitFor)
{
    RawHttpServer server([](RawExchange& x) {
        if (x.request.target == "/quick") {
            x.send(test::replyText(200, "quick"));
            return;
        }
        // Each stream gets one piece and then stays open until the client closes, so all of them
        // are active at the same time.
        x.send(test::chunkedHead() + test::chunkText("thinking"));
        x.holdUntilClientCloses();
    });
    Relay relay;
    // Many more open streams than the runtime has threads.
    constexpr int kStreams = 24;
    for (int i = 0; i < kStreams; ++i)
        relay.start("cloud_http_stream",
                    {{"requestId", "s" + std::to_string(i)}, {"url", server.url("/slow")}});
    // One line for each stream means that all have relayed their piece and none has ended or been
    // answered. A stream waiting for a free thread would keep the count short until the deadline.
    ASSERT_TRUE(waitUntil([&] { return relay.log().size() == std::size_t(kStreams); }))
        << "every stream relays its first piece";
    // The streams are still open here. If each of them held a thread, this request would find none
    // and time out.
    EXPECT_EQ(relay.request({{"url", server.url("/quick")}}),
              R"(answer ok {"success":true,"status":200,"body":"quick"})");

    // Shutting down ends every one of them once, with an answer after its end.
    relay.stop();
    // The extra one is the answer to the quick request above.
    ASSERT_TRUE(waitUntil([&] { return relay.answers() == kStreams + 1; }));
    std::map<std::string, int> ends;
    for (const std::string& line : relay.log()) {
        if (line.find(R"("kind":"end")") != std::string::npos) {
            // Cuts off "main " to leave the event's JSON.
            const Json event = Json::parse(line.substr(5));
            // The heads had arrived before the stop, so a cancelled stream still reports 200
            // beside its error.
            EXPECT_EQ(event["status"], 200);
            EXPECT_EQ(event["error"], "Request cancelled");
            ++ends[event["requestId"]];
        }
    }
    // The map has one entry for each id, so this shows that no stream was missed, and the loop
    // below shows that none ended twice.
    EXPECT_EQ(ends.size(), std::size_t(kStreams));
    for (const auto& [id, count] : ends)
        EXPECT_EQ(count, 1) << id;
    // Calls after the stop fail at once instead of hanging.
    EXPECT_EQ(relay.request({{"url", server.url("/quick")}}), failed("Request cancelled"));
}

TEST(CloudHttpRegistration, AddsBothCommandsAsTasksAndAnswersThroughTheHostRuntime)
{
    RawHttpServer server([](RawExchange& x) { x.send(test::replyText(418, "teapot")); });
    app::Host host;
    ASSERT_TRUE(web::registerArea(host).ok());
    std::map<std::string, app::Thread> threads;
    // Collected into a map, so the order in which the commands were registered does not matter.
    for (const auto& declaration : host.commands.list())
        threads[declaration.name] = declaration.thread;
    // The whole map is compared, so a command added to this area, or moved to another kind of
    // thread, must be changed here too. The commands that exchange data over the network are
    // tasks, and those for stored configuration and secrets may block.
    EXPECT_EQ(threads, (std::map<std::string, app::Thread>{
                           {"cloud_http_request", app::Thread::Tasks},
                           {"cloud_http_stream", app::Thread::Tasks},
                           {"cloud_oauth_authorize", app::Thread::Tasks},
                           {"cloud_read_config", app::Thread::Blocking},
                           {"cloud_write_config", app::Thread::Blocking},
                           {"google_oauth_client_config", app::Thread::Blocking},
                           {"llm_secrets_read", app::Thread::Blocking},
                           {"llm_secrets_write", app::Thread::Blocking}}));

    std::promise<std::string> answered;
    // Goes through the host's own registry and runtime, without Relay, so it covers the wiring
    // that registerArea does.
    host.commands.dispatch(app::Call{"cloud_http_request",
                                     {{"url", server.url()}},
                                     QStringLiteral("main"),
                                     std::make_shared<app::Reply>([&](bool ok, std::string text) {
                                         answered.set_value((ok ? "ok " : "") + text);
                                     })},
                           host.runtime);
    // Taking the future after the dispatch loses nothing: the promise keeps the answer even if it
    // was set first.
    auto future = answered.get_future();
    // A limited wait makes a lost answer fail the test here, before get() could block for good.
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(future.get(), R"(ok {"success":true,"status":418,"body":"teapot"})");
    host.runExitHooks();
}

} // namespace
