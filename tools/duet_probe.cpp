// vantrel-duet-probe: one Duet endpoint driven by JSON lines, for tests and for trying the
// protocol by hand between two terminals or two machines.
//
// Commands, one JSON object per line on standard input ("re" is echoed on the answer):
//   {"op":"bind","secretKey":"<64 hex>","bind":"127.0.0.1:0","idleTimeoutMs":30000,
//    "keepAliveMs":5000,"alpns":["vantrel/duet/1"],"name":"Ann","revision":1}
//        every field optional; answers "bound" with the endpoint id and address record, and
//        starts taking connections (a second peer while one is connected gets 1 "busy")
//   {"op":"connect","address":{...},"alpn":"vantrel/duet/1","inviteToken":"..."}
//        dial, then the hello exchange (the token, when given, rides in the Hello)
//   {"op":"connect","invite":"<invite text>"}   the same with an invite's address and token
//   {"op":"send","frame":{...}}                 one control frame, written as given
//   {"op":"blob","header":{...},"base64":"..."} or "fill":{"length":n,"byte":b}
//   {"op":"finish"}                              finish the control stream
//   {"op":"close","code":1,"reason":"busy"}      close the connection
//   {"op":"quit"}
// Events, one JSON object per line on standard output: "bound", "connected", "refused",
// "frame", "end", "blob", "closed", "done" and "error" (with "message").

#include "core/base64.h"
#include "core/json.h"
#include "duet/blob_stream.h"
#include "duet/frame_io.h"
#include "duet/hello.h"
#include "duet/invite.h"
#include "duet/quic_transport.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sodium.h>
#include <string>
#include <thread>

using namespace vantrel;
using namespace vantrel::duet;

namespace {

// Gives the digest as lower-case hex. The "blobSent" answer and the "blob" event both carry it, so
// a test can compare the two ends of a transfer without having the payload itself.
std::string sha256Hex(std::span<const std::uint8_t> bytes)
{
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    // 32 digest bytes make 64 hex digits, and sodium_bin2hex adds a terminating zero, hence 65
    // characters. The return below reads the array as a C string and relies on that zero.
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return hex.data();
}

// Writes events to standard output as one JSON text per line. The input thread, the acceptor and
// the session threads share the probe's instance, so each event is written under its lock.
class Output
{
public:
    void emit(Json event)
    {
        // The lock covers the text, the newline and the flush together, so events from threads
        // sharing this object can't mix within a line. The flush matters when standard output is a
        // pipe: a reader waiting for the event would otherwise wait for the buffer to fill.
        std::lock_guard lock(m_mutex);
        std::cout << toJsonText(event) << '\n' << std::flush;
    }
    // A null re means the error answers no particular command, as with those from the background
    // threads, and the key is then left out.
    void error(const std::string& message, const Json& re = nullptr)
    {
        Json event{{"event", "error"}, {"message", message}};
        if (!re.is_null())
            event["re"] = re;
        emit(std::move(event));
    }

private:
    std::mutex m_mutex;
};

// The one connection a probe holds, with the threads that serve it.
class Session
{
public:
    Session(Output& out, std::shared_ptr<Connection> conn, BiStream control)
        : m_out(out), m_conn(std::move(conn)), m_send(std::move(control.send))
    {
        // The thread's lambda owns the receive stream, so the stream lives as long as readControl
        // runs. Both threads start in the constructor body, when the fields they use have been
        // initialised.
        m_reader = std::thread([this, recv = std::move(control.recv)] { readControl(*recv); });
        m_blobs = std::thread([this] { receiveBlobs(); });
    }
    // Closing comes first because both threads block on the connection and would otherwise keep
    // the joins waiting. The joins must finish before the fields go, since the threads use m_conn
    // and m_out to the end.
    ~Session()
    {
        m_conn->close(0, "");
        m_reader.join();
        m_blobs.join();
    }

    Result<void> send(const Frame& frame)
    {
        std::lock_guard lock(m_sendMutex);
        return writeFrame(*m_send, frame);
    }
    Result<void> finish()
    {
        std::lock_guard lock(m_sendMutex);
        return m_send->finish();
    }
    Connection& connection() { return *m_conn; }

private:
    // Reports control frames until the stream ends or a read fails, then waits for the connection
    // itself to end. A peer that finishes its control stream therefore produces "end" first, and
    // "closed" only once the connection is over.
    void readControl(RecvStream& recv)
    {
        for (;;) {
            auto frame = readFrame(recv, kControlLimit);
            if (!frame) {
                m_out.error(frame.error());
                break;
            }
            if (!*frame) {
                m_out.emit(Json{{"event", "end"}});
                break;
            }
            m_out.emit(Json{{"event", "frame"}, {"frame", encodeFrame(**frame)}});
        }
        const ConnectionEnd end = m_conn->waitEnd();
        // Indexed by the numeric value of end.cause, so the order of these texts must follow that
        // enum, and a new cause needs a text here.
        const char* causes[] = {"closedLocally", "closedByPeer", "timedOut", "failed"};
        m_out.emit(Json{{"event", "closed"},
                        {"cause", causes[static_cast<int>(end.cause)]},
                        {"code", end.code},
                        {"reason", end.reason},
                        {"message", end.text()}});
    }

    // Takes one-way streams one after another, each expected to hold one blob. A blob that can't
    // be read is reported and the loop goes on; a failed accept ends the thread silently, as
    // readControl reports the end of the connection.
    void receiveBlobs()
    {
        for (;;) {
            auto stream = m_conn->acceptUni();
            if (!stream)
                return;
            auto blob = receiveBlob(**stream);
            if (!blob) {
                m_out.error(blob.error());
                continue;
            }
            if (!*blob)
                continue;
            const auto& bytes = (*blob)->bytes;
            Json event{{"event", "blob"},
                       {"header", encodeBlobHeader((*blob)->header)},
                       {"length", bytes.size()},
                       {"sha256", sha256Hex(bytes)}};
            // Payloads up to and including 65536 bytes are echoed in full. One byte more and the
            // event has only the length and the hash, which keeps the output lines short.
            if (bytes.size() <= 64 * 1024)
                event["base64"] = core::base64Encode(
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            m_out.emit(std::move(event));
        }
    }

    Output& m_out;
    std::shared_ptr<Connection> m_conn;
    // Serialises use of m_send, so a frame is written whole before another frame or the finish.
    std::mutex m_sendMutex;
    std::unique_ptr<SendStream> m_send;
    std::thread m_reader;
    std::thread m_blobs;
};

// Runs the commands and holds the endpoint and at most one session. Commands run on the thread
// that reads standard input, inbound peers are served on m_acceptor, and each session adds two
// threads of its own. Both the command side and the acceptor can replace m_session, so it is used
// only under m_sessionMutex.
class Probe
{
public:
    ~Probe() { stop(); }

    // Runs one command and prints its answer; false tells main to leave its loop. A null "re"
    // counts as absent and isn't echoed.
    bool handle(const Json& command)
    {
        const Json re = command.contains("re") ? command["re"] : Json(nullptr);
        const std::string op = command.value("op", "");
        if (op == "quit") {
            // Stopping before the answer lets the joined threads print their last events, such as
            // "closed", ahead of "done".
            stop();
            Json done{{"event", "done"}};
            if (!re.is_null())
                done["re"] = re;
            m_out.emit(std::move(done));
            return false;
        }
        // Stands as the answer when no branch below matches the op.
        Result<Json> answer = fail("unknown op \"" + op + "\"");
        try {
            if (op == "bind")
                answer = bind(command);
            else if (op == "connect")
                answer = connect(command);
            else if (op == "send")
                answer = send(command);
            else if (op == "blob")
                answer = blob(command);
            else if (op == "finish")
                answer = withSession([](Session& s) { return s.finish(); }, "finished");
            else if (op == "close")
                answer = close(command);
        } catch (const Json::exception& e) {
            // A missing key or a value of the wrong type inside a command throws from the JSON
            // library. For example, {"op":"send"} has no "frame", so at() throws and the answer is
            // an error, while the probe keeps running.
            answer = fail(std::string("bad command: ") + e.what());
        }
        if (!answer) {
            m_out.error(answer.error(), re);
        } else {
            Json event = std::move(*answer);
            if (!re.is_null())
                event["re"] = re;
            m_out.emit(std::move(event));
        }
        return true;
    }

    // May run more than once: after "quit" the destructor calls it again, and the checks for a
    // null endpoint and a joinable thread allow for that and for a probe that was never bound.
    void stop()
    {
        {
            // The lock is released before the join below. The acceptor may be waiting for this
            // mutex in install, and joining it with the mutex held would deadlock.
            std::lock_guard lock(m_sessionMutex);
            m_session.reset();
        }
        // The acceptor leaves its loop only when accept() yields nothing, so the endpoint has to
        // be closed before the join.
        if (m_endpoint)
            m_endpoint->close();
        if (m_acceptor.joinable())
            m_acceptor.join();
    }

private:
    Result<Json> bind(const Json& command)
    {
        if (m_endpoint)
            return fail("already bound");
        QuicConfig config;
        if (command.contains("secretKey")) {
            // The secret key travels in the same 64-hex-digit form as ids.
            auto key = parseEndpointId(command["secretKey"].get<std::string>());
            if (!key)
                return fail("secretKey: must be 64 lower-case hexadecimal digits");
            std::copy(key->begin(), key->end(), config.endpoint.secretKey.begin());
        } else {
            config.endpoint.secretKey = generateSecretKey();
        }
        config.endpoint.alpns =
            command.value("alpns", std::vector<std::string>{std::string(kAlpn)});
        config.endpoint.idleTimeout =
            std::chrono::milliseconds(command.value("idleTimeoutMs", 30000));
        config.endpoint.keepAlive = std::chrono::milliseconds(command.value("keepAliveMs", 5000));
        if (command.contains("bind")) {
            auto at = parseSocketAddr(command["bind"].get<std::string>());
            if (!at)
                return fail("bind: " + at.error());
            config.bindAddress = *at;
        }
        // The name and revision are set before the acceptor starts and not changed afterwards, as
        // a second bind is turned away above. That is why ownHello can read them from either
        // thread without a lock.
        m_name = command.value("name", "Vantrel");
        m_revision = command.value("revision", kRevision);
        auto endpoint = bindQuicEndpoint(config);
        if (!endpoint)
            return fail(endpoint.error());
        // Set only on success, so a failed bind can be tried again, and set before the thread
        // starts because acceptLoop uses it at once.
        m_endpoint = *endpoint;
        m_acceptor = std::thread([this] { acceptLoop(); });
        return Json{{"event", "bound"},
                    {"endpointId", endpointIdText(m_endpoint->id())},
                    {"address", toJson(m_endpoint->address())}};
    }

    // Needs a bound endpoint for its id: connect checks for one, and acceptLoop runs only after
    // bind has stored it.
    Hello ownHello(std::optional<std::string> inviteToken = std::nullopt) const
    {
        Hello hello = makeHello(m_endpoint->id(), m_name, VANTREL_VERSION);
        hello.revision = m_revision;
        hello.inviteToken = std::move(inviteToken);
        return hello;
    }

    // Serves inbound peers one at a time, from handshake through hello to install. A peer that
    // fails at some step is reported and dropped, and the loop carries on with the next.
    void acceptLoop()
    {
        for (;;) {
            auto incoming = m_endpoint->accept();
            if (!incoming)
                return;
            auto conn = (*incoming)->accept();
            if (!conn) {
                m_out.error("inbound handshake failed: " + conn.error());
                continue;
            }
            {
                // Held only for the busy check. The steps after it wait on the peer, and commands
                // would be blocked meanwhile; install also takes this mutex itself, and it isn't
                // recursive.
                std::lock_guard lock(m_sessionMutex);
                // A session whose connection has ended still sits in m_session until it is
                // replaced, so the pointer alone doesn't mean busy.
                if (m_session && !m_session->connection().end()) {
                    (*conn)->close(kCloseBusy.code, kCloseBusy.reason);
                    m_out.emit(Json{{"event", "refused"},
                                    {"remoteId", endpointIdText((*conn)->remoteId())}});
                    continue;
                }
            }
            auto control = (*conn)->acceptBi();
            if (!control) {
                m_out.error("accept control stream: " + control.error());
                continue;
            }
            auto hello = exchangeHelloAccepting(*control, ownHello(), (*conn)->remoteId());
            if (!hello) {
                m_out.error("inbound session rejected: " + hello.error());
                continue;
            }
            install(*conn, std::move(*control), *hello, "accepting");
        }
    }

    void install(std::shared_ptr<Connection> conn, BiStream control, const PeerHello& hello,
                 const char* side)
    {
        std::lock_guard lock(m_sessionMutex);
        m_session.reset(); // a finished session makes way
        m_session = std::make_unique<Session>(m_out, std::move(conn), std::move(control));
        m_out.emit(Json{{"event", "connected"},
                        {"remoteId", hello.endpointId},
                        {"remoteName", hello.displayName},
                        {"side", side}});
    }

    // Runs the whole dial on the input thread, so later commands wait for it. On success install
    // prints "connected" before handle prints the "dialled" answer.
    Result<Json> connect(const Json& command)
    {
        if (!m_endpoint)
            return fail("not bound");
        std::optional<std::string> token;
        if (command.contains("inviteToken"))
            token = command["inviteToken"].get<std::string>();
        // Both branches below overwrite this. A command with neither "invite" nor "address" throws
        // at the at() call and is answered as a bad command.
        Result<EndpointAddr> addr = fail("no address");
        if (command.contains("invite")) {
            auto invite = readInvite(command["invite"].get<std::string>());
            if (!invite)
                return fail("invite: " + invite.error());
            addr = invite->addr;
            // A token given in the command wins over the one inside the invite.
            if (!token)
                token = invite->token;
        } else {
            addr = endpointAddrFromJson(command.at("address"));
        }
        if (!addr)
            return fail("address: " + addr.error());
        auto conn = m_endpoint->connect(*addr, command.value("alpn", std::string(kAlpn)));
        if (!conn)
            return fail("connect failed: " + conn.error());
        auto control = (*conn)->openBi();
        if (!control)
            return fail("open control stream failed: " + control.error());
        auto hello = exchangeHelloDialling(*control, ownHello(token), (*conn)->remoteId());
        if (!hello)
            return fail(hello.error());
        install(*conn, std::move(*control), *hello, "dialling");
        return Json{{"event", "dialled"}};
    }

    // Keeps the mutex while the action runs, so the acceptor can't replace the session under it.
    // The done text becomes the event name of a successful answer.
    template <typename F> Result<Json> withSession(F action, const char* done)
    {
        std::lock_guard lock(m_sessionMutex);
        if (!m_session)
            return fail("no connection");
        if (auto result = action(*m_session); !result)
            return fail(result.error());
        return Json{{"event", done}};
    }

    Result<Json> send(const Json& command)
    {
        // The frame goes through the decoder first, so one it rejects is answered with an error
        // and nothing is sent.
        auto frame = decodeFrame(toJsonText(command.at("frame")));
        if (!frame)
            return fail("frame: " + frame.error());
        return withSession([&](Session& s) { return s.send(*frame); }, "sent");
    }

    Result<Json> blob(const Json& command)
    {
        std::string bytes;
        if (command.contains("base64")) {
            auto decoded = core::base64Decode(command["base64"].get<std::string>());
            if (!decoded)
                return fail("base64: " + decoded.error());
            bytes = std::move(*decoded);
        } else {
            const Json& fill = command.at("fill");
            // A fill of {"length":3,"byte":65} gives "AAA". The byte defaults to 0, and the cast
            // keeps its low eight bits, so 300 becomes 44.
            bytes.assign(fill.at("length").get<std::size_t>(),
                         static_cast<char>(fill.value("byte", 0)));
        }
        Json headerJson = command.at("header");
        // Only an absent byte_len is filled in; one given in the command goes to the header
        // decoder unchanged, even if it differs from the payload's size.
        if (!headerJson.contains("byte_len"))
            headerJson["byte_len"] = bytes.size();
        auto header = decodeBlobHeader(toJsonText(headerJson));
        if (!header)
            return fail("header: " + header.error());
        const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        auto answer = withSession(
            [&](Session& s) { return sendBlob(s.connection(), *header, data); }, "blobSent");
        if (answer)
            (*answer)["sha256"] = sha256Hex(data);
        return answer;
    }

    // Starts the close and answers "closing"; the "closed" event comes later from the session's
    // reader. The ended session stays in place until install or stop removes it.
    Result<Json> close(const Json& command)
    {
        std::lock_guard lock(m_sessionMutex);
        if (!m_session)
            return fail("no connection");
        m_session->connection().close(command.value("code", 0),
                                      command.value("reason", std::string()));
        return Json{{"event", "closing"}};
    }

    // Declared first and so destroyed last, because sessions hold a reference to it.
    Output m_out;
    std::shared_ptr<Endpoint> m_endpoint;
    std::thread m_acceptor;
    // Sessions are destroyed with this held, and that joins their threads, so code running on a
    // session thread must not take it.
    std::mutex m_sessionMutex;
    std::unique_ptr<Session> m_session;
    std::string m_name = "Vantrel";
    std::uint32_t m_revision = kRevision;
};

} // namespace

int main()
{
    std::ios::sync_with_stdio(false);
    Probe probe;
    Output errors;
    std::string line;
    while (std::getline(std::cin, line)) {
        // Skips blank lines, including the lone carriage return that a CRLF blank line leaves
        // after getline.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        StrictParse parsed = parseJsonStrict(line);
        if (!parsed.error.empty() || !parsed.value.is_object()) {
            // Such a line yields no usable command object, so the error has no "re", and reading
            // continues.
            errors.error("bad command: " +
                         (parsed.error.empty() ? std::string("not an object") : parsed.error));
            continue;
        }
        if (!probe.handle(parsed.value))
            return 0;
    }
    // End of input shuts down as "quit" does, but prints no "done".
    probe.stop();
    return 0;
}
