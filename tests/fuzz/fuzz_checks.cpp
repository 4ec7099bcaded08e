/*
 * Feeds one arbitrary input to the parsers of four formats and compares answers that must agree: a
 * fast reader with a full one, a decoded value with its re-read copy, pieces with the whole.
 * checkNamed picks a check by target name, and runCheck turns a message from it into an abort. A
 * parser that refuses the input is no fault; only disagreement is. Checks keep nothing between
 * inputs, and even the piece size comes from the input, so one saved input is enough to replay a
 * failure.
 */
#include "fuzz_checks.h"

#include "app/handoff.h"
#include "app/open_files.h"
#include "core/json.h"
#include "core/utf8.h"
#include "duet/address.h"
#include "duet/frame_io.h"
#include "duet/hello.h"
#include "duet/protocol.h"
#include "files/sync_request.h"
#include "files/sync_server.h"
#include "platform/socket.h"
#include "sidecar/event_routing.h"
#include "sidecar/line_splitter.h"
#include "sidecar/stdout_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::fuzz {
namespace {

// Input text in a message: JSON-quoted, so bytes of any kind stay readable.
std::string shownText(std::string_view text)
{
    constexpr std::size_t kShown = 300;
    std::string shown = toJsonText(Json(std::string(text.substr(0, kShown))));
    // The size is added only when the text was cut, so a shown text without this tail is complete;
    // exactly 300 bytes get no tail.
    if (text.size() > kShown)
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    return shown;
}

// ---- the file service's request -------------------------------------------------------------

std::string describe(const Result<files::SyncRequest>& r)
{
    // Results are compared as text, so two readers must agree on the wording of an error, not just
    // on failing.
    if (!r)
        return "error: " + r.error();
    std::string out = "op=" + r->op;
    // An absent field prints as "-" and a present but empty one as "[]", so the two never compare
    // equal. With only an empty path set, the op is followed by " []" and thirteen " -". A field
    // missing from this list would go uncompared.
    for (const auto* field :
         {&r->path, &r->dir, &r->data, &r->encoding, &r->src, &r->dest, &r->old, &r->newPath,
          &r->text, &r->html, &r->png, &r->vantrel, &r->links, &r->paths})
        out += field->has_value() ? " [" + **field + "]" : " -";
    return out;
}

// The reference: the whole document built, then the fields looked up, in the order and with
// the messages the service has always answered.
Result<files::SyncRequest> readThroughDocument(std::string_view body)
{
    // Any syntax error is answered before the fields are looked at, so a broken text never yields
    // a field error.
    const StrictParse parsed = parseJsonStrict(body);
    if (!parsed.error.empty())
        return fail(parsed.error);
    const Json& object = parsed.value;
    if (!object.is_object())
        return fail(jsonTypeMismatch(object, "struct SyncRequest"));
    files::SyncRequest request;
    // Kept apart from request.op, a plain string that could not tell a missing op from an empty
    // one.
    std::optional<std::string> op;
    const std::pair<const char*, std::optional<std::string>*> fields[] = {
        {"op", &op},
        {"path", &request.path},
        {"dir", &request.dir},
        {"data", &request.data},
        {"encoding", &request.encoding},
        {"src", &request.src},
        {"dest", &request.dest},
        {"old", &request.old},
        {"new", &request.newPath},
        {"text", &request.text},
        {"html", &request.html},
        {"png", &request.png},
        {"vantrel", &request.vantrel},
        {"links", &request.links},
        {"paths", &request.paths}};
    // The order of the table, not of the text, decides which error is answered: {"dir":1,"path":2}
    // fails on path. A reordered table would change answers for inputs with several wrong fields.
    for (const auto& [key, target] : fields) {
        const auto it = object.find(key);
        // A null counts as absent, except for op, where it falls through to the type check and is
        // refused as not a string.
        if (it == object.end() || (it->is_null() && std::strcmp(key, "op") != 0))
            continue;
        if (!it->is_string())
            return fail(jsonTypeMismatch(*it, "a string"));
        *target = it->get<std::string>();
    }
    // Asked only after the whole table, so {"path":1} answers the type error of path and not the
    // missing op.
    if (!op)
        return fail("missing field `op`");
    request.op = std::move(*op);
    return request;
}

// Checks the three readers pairwise: flat against full, then full against the reference. An empty
// text means they agree.
std::string compareReaders(std::string_view body)
{
    const std::string full = describe(files::parseSyncRequestDocument(body));
    files::SyncRequest flat;
    // The flat reader may decline by returning false, which is no fault. Once it accepts, its
    // answer must match the full reader's, so accepting a body that the full reader refuses is
    // caught here too.
    if (files::parseFlatSyncRequest(body, flat) && describe(flat) != full)
        return "the flat reader answers " + shownText(describe(flat)) + ", the full reader " +
               shownText(full) + ", for " + shownText(body);
    const std::string reference = describe(readThroughDocument(body));
    if (full != reference)
        return "the full reader answers " + shownText(full) + ", the document reader " +
               shownText(reference) + ", for " + shownText(body);
    return {};
}

// ---- Duet -----------------------------------------------------------------------------------

// A stream holding the input, handed out a few bytes per read.
class PieceStream final : public duet::RecvStream
{
public:
    // Holds only a view, so the input must outlive the stream. The piece must be at least 1, or
    // read would answer 0 with bytes still left.
    PieceStream(std::string_view bytes, std::size_t piece) : m_bytes(bytes), m_piece(piece) {}

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        // The smallest of the three limits wins: 7 bytes in pieces of 3 arrive as 3, 3, 1 and then
        // 0, given large enough buffers. Once the bytes are used up, 0 marks the end of the
        // stream.
        const std::size_t n = std::min({buffer.size(), m_piece, m_bytes.size()});
        std::memcpy(buffer.data(), m_bytes.data(), n);
        m_bytes.remove_prefix(n);
        return n;
    }
    void stop(std::uint64_t) override {}

private:
    std::string_view m_bytes;
    std::size_t m_piece;
};

// Gives 1 to 13, never 0, since the loops below step by it and would not advance. A final '}'
// (125) gives 125 % 13 + 1 = 9. The cast matters: where char is signed, byte 0xFF would give -1 %
// 13 + 1 = 0.
std::size_t pieceSize(std::string_view input)
{
    return input.empty() ? 1 : static_cast<unsigned char>(input.back()) % 13 + 1;
}

// Bytes 0, 11, 22 and so on, wrapping at 256; the same on each run, so that a Hello input replays
// alike.
duet::EndpointId fixedPeer()
{
    duet::EndpointId id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<std::uint8_t>(i * 11);
    return id;
}

// Tries the same bytes as a frame, a blob header and an address in turn, each on its own, as an
// input refused by one may be accepted by another.
std::string checkFrameBody(std::string_view input)
{
    if (auto frame = duet::decodeFrame(input)) {
        (void)duet::describeFrame(*frame);
        // The written form is compared with nothing but its own re-reading; the input may differ
        // from it in spacing or key order and still be fine.
        const std::string written = toJsonText(duet::encodeFrame(*frame));
        auto again = duet::decodeFrame(written);
        if (!again)
            return "the frame read from " + shownText(input) + " does not read back from " +
                   shownText(written) + ": " + again.error();
        if (!(*again == *frame))
            return "the frame read from " + shownText(input) + " reads back changed from " +
                   shownText(written);
    }
    if (auto header = duet::decodeBlobHeader(input)) {
        const std::string written = toJsonText(duet::encodeBlobHeader(*header));
        auto again = duet::decodeBlobHeader(written);
        if (!again || !(*again == *header))
            return "the blob header read from " + shownText(input) + " does not read back from " +
                   shownText(written);
    }
    if (auto address = duet::parseEndpointAddr(input)) {
        const std::string written = toJsonText(duet::toJson(*address));
        auto again = duet::parseEndpointAddr(written);
        // Addresses are compared by their written text: writing, reading and writing again must
        // give the same text.
        if (!again || toJsonText(duet::toJson(*again)) != written)
            return "the address read from " + shownText(input) + " does not read back from " +
                   shownText(written);
    }
    return {};
}

// ---- sidecar --------------------------------------------------------------------------------

std::string checkSidecarLine(std::string_view line)
{
    (void)sidecar::judgeReadyLine(line);
    // Text that is no JSON ends the check without a fault. The ready-line judge above gets the
    // line untrimmed and sees it whether or not it parses.
    auto parsed = parseJson(sidecar::trimmed(line));
    if (!parsed)
        return {};
    (void)sidecar::isHighRateLine(*parsed);
    (void)sidecar::routeEventLine(*parsed);
    const std::string written = toJsonText(*parsed);
    auto again = parseJson(written);
    if (!again || *again != *parsed)
        return "the line " + shownText(line) + " does not read back from " + shownText(written);
    return {};
}

} // namespace

std::string checkSyncRequest(std::string_view input)
{
    std::string_view body = input;
    // Splits at the first blank line, where an HTTP head ends, and skips its four bytes. Input
    // without one is taken as a body alone, so bare JSON also reaches the readers.
    if (const auto end = input.find("\r\n\r\n"); end != std::string_view::npos) {
        const files::http::Head head =
            files::http::parseHead(core::sanitizeUtf8(input.substr(0, end)));
        (void)files::http::header(head, "Origin");
        (void)files::http::header(head, "X-Sync-Token");
        body = input.substr(end + 4);
        // The declared length is cut to what is there, compared in 64 bits so that a huge value
        // cannot wrap. A length of 2 on "{}xyz" leaves "{}".
        body =
            body.substr(0, std::min<std::uint64_t>(files::http::contentLength(head), body.size()));
    }
    // Both as the bytes came and as the service reads them (bad UTF-8 replaced).
    if (std::string failure = compareReaders(body); !failure.empty())
        return failure;
    const std::string text = core::sanitizeUtf8(body);
    if (std::string failure = compareReaders(text); !failure.empty())
        return failure;
    // The body reader gets the raw bytes and must answer as the parser does on the repaired text,
    // so it has to replace bad UTF-8 itself.
    const std::string read = describe(files::readSyncRequestBody(std::string(body)));
    const std::string expected = describe(files::parseSyncRequest(text));
    if (read != expected)
        return "the body reader answers " + shownText(read) + " where " + shownText(expected) +
               " was due, for " + shownText(body);
    return {};
}

std::string checkDuetFrame(std::string_view input)
{
    if (std::string failure = checkFrameBody(input); !failure.empty())
        return failure;
    // The same bytes as a stream: length prefixes and bodies, arriving in pieces.
    PieceStream frames(input, pieceSize(input));
    // Stops at an error or when no frame is left; the cap of 64 bounds the work on inputs full of
    // tiny frames. Results are not compared here, so this pass finds only crashes and sanitizer
    // reports.
    for (int i = 0; i < 64; ++i) {
        auto frame = duet::readFrame(frames, duet::kControlLimit);
        if (!frame || !*frame)
            break;
    }
    // Each reader gets a fresh stream, because reading uses up the bytes and the previous one may
    // have stopped anywhere.
    PieceStream headers(input, pieceSize(input));
    (void)duet::readBlobHeader(headers, duet::kControlLimit);
    PieceStream hello(input, pieceSize(input));
    (void)duet::readHello(hello, fixedPeer());
    return {};
}

std::string checkHandoffLines(std::string_view input)
{
    // Fixed, so that saved inputs can carry the matching secret and get past that test.
    static constexpr std::string_view kSecret = "0fabf4db4fc9e28984e52b5d08b5f9df";
    const auto paths = app::handoff::readMessage(input, std::string(kSecret));
    // The listener feeds what each read brings: pieces must give the same answer as the whole.
    const std::size_t piece = pieceSize(input);
    app::handoff::MessageReader reader{std::string(kSecret)};
    auto state = app::handoff::MessageReader::State::Reading;
    // Feeding stops as soon as the reader has decided; later pieces are not offered to it.
    for (std::size_t at = 0; at < input.size() && state == app::handoff::MessageReader::State::Reading;
         at += piece)
        state = reader.feed(input.substr(at, piece));
    // Reached when the input ran out undecided, and for empty input, where the loop never runs:
    // finish tells the reader that nothing more comes.
    if (state == app::handoff::MessageReader::State::Reading)
        state = reader.finish();
    const bool done = state == app::handoff::MessageReader::State::Done;
    // The first test must stay first: it makes sure that paths holds a value whenever done is
    // true, before *paths is read.
    if (done != paths.has_value() || (done && reader.paths() != *paths))
        return "the message read in pieces differs from the whole: " + shownText(input);
    if (!paths)
        return {};
    if (paths->size() > app::open_files::kMaxPaths)
        return "a message gave " + std::to_string(paths->size()) + " paths: " + shownText(input);
    for (const std::string& path : *paths) {
        // Path rules that must hold for any accepted message. A zero byte would silently shorten
        // the path once it is used as a C string.
        if (path.empty() || !core::isValidUtf8(path) || path.find('\0') != std::string::npos)
            return "a message gave the path " + shownText(path) + ": " + shownText(input);
    }
    return {};
}

std::string checkSidecarLines(std::string_view input)
{
    const std::size_t piece = pieceSize(input);
    sidecar::LineSplitter splitter;
    std::string rebuilt;
    std::string line;
    std::string failure;
    // Puts back the newline the splitter removed, except on the unfinished last line. "a\nb" comes
    // as "a" and the rest "b", and is rebuilt as "a\nb".
    auto take = [&](bool ended) {
        rebuilt += line;
        if (!ended)
            rebuilt += '\n';
        // Keeps the first line's fault but goes on rebuilding, since the comparison at the end
        // needs all lines.
        if (failure.empty())
            failure = checkSidecarLine(line);
    };
    for (std::size_t at = 0; at < input.size(); at += piece) {
        const std::size_t n = std::min(piece, input.size() - at);
        splitter.append(input.data() + at, n);
        // One piece may complete several lines, or none, so the splitter is drained before the
        // next append.
        while (splitter.next(line))
            take(false);
    }
    if (splitter.takeRest(line))
        take(true);
    // Compared byte for byte, so a lost carriage return or empty line shows. It is reported ahead
    // of a line's own fault, which may only follow from wrong splitting.
    if (rebuilt != input)
        return "the lines of " + shownText(input) + " add up to " + shownText(rebuilt);
    return failure;
}

// Names match exactly. A caller must test for nullptr, as runCheck calls the check without
// looking.
Check checkNamed(std::string_view target)
{
    if (target == "sync_request")
        return checkSyncRequest;
    if (target == "duet_frame")
        return checkDuetFrame;
    if (target == "handoff_lines")
        return checkHandoffLines;
    if (target == "sidecar_lines")
        return checkSidecarLines;
    return nullptr;
}

int runCheck(Check check, const std::uint8_t* data, std::size_t size)
{
    const std::string failure = check(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!failure.empty()) {
        std::fprintf(stderr, "fuzz check failed: %s\n", failure.c_str());
        // libFuzzer treats the abort as a crash and saves the input that led to it.
        std::abort();
    }
    return 0;
}

} // namespace vantrel::fuzz
