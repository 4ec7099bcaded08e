/*
 * Turns a caller's unchecked options into a request and runs it on the transfer loop, answering
 * either whole or piece by piece. Both ways start with prepareRequest(), and a refused request is
 * answered on the spot without reaching the loop. An accepted one is submitted with handlers that
 * hold their state through shared pointers, since they outlive the call. A whole reply is
 * collected and then turned into Base64 or valid UTF-8; a stream passes text on as it arrives and
 * closes with one End event before done.
 */
#include "web/cloud_http.h"

#include "core/base64.h"
#include "core/text.h"
#include "web/utf8_chunks.h"

#include <algorithm>
#include <cstdio>

namespace vantrel::web {
namespace {

char toUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool isWord(const std::optional<std::string>& value, std::string_view word)
{
    return value && core::equalsIgnoringAsciiCase(*value, word);
}

// RFC 9110 token characters, the alphabet of methods and header names.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The longest text, with a 20-digit offset, takes 40 characters and the closing zero, so 48 bytes
// hold it.
std::string byteAt(unsigned char c, std::size_t offset)
{
    char text[48];
    std::snprintf(text, sizeof text, "byte 0x%02X at offset %zu", c, offset);
    return text;
}

// Gives nothing when the name is good. For "X Y" it reports byte 0x20 at offset 1.
std::optional<std::string> headerNameFault(std::string_view name)
{
    if (name.empty())
        return "the name is empty";
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!isTokenChar(name[i]))
            return byteAt(static_cast<unsigned char>(name[i]), i) +
                   " is not allowed in a header name";
    }
    return std::nullopt;
}

// Tab and every byte from space up, DEL excepted; bytes above 0x7F pass as opaque data.
std::optional<std::string> headerValueFault(std::string_view value)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // This refuses CR and LF, which would end the header line and let the value start another.
        // The unsigned cast matters: as signed chars, bytes above 0x7F would be negative and fall
        // under 0x20.
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return byteAt(c, i) + " is not allowed in a header value";
    }
    return std::nullopt;
}

} // namespace

Result<HttpRequest> prepareRequest(const RelayOptions& options,
                                   std::chrono::milliseconds defaultTimeout)
{
    // Trimming serves this test only; the URL is passed on as given.
    if (!options.url || core::trimAscii(*options.url).empty())
        return fail("url is required");

    std::string method(core::trimAscii(options.method.value_or("")));
    if (method.empty())
        method = "GET";
    std::transform(method.begin(), method.end(), method.begin(), toUpper);
    // Token characters are the only test, not a fixed list of methods: " post " becomes POST and
    // PURGE passes, while "GE T" is refused for its space.
    if (!std::all_of(method.begin(), method.end(), isTokenChar))
        return fail("Unknown HTTP method: " + method);

    // The deadline arithmetic stays far from overflow; nothing is meant to wait a year.
    constexpr std::uint64_t kLongest = std::uint64_t(365) * 24 * 3600 * 1000;
    const auto timeout = options.timeoutMs
                             ? std::chrono::milliseconds(std::min(*options.timeoutMs, kLongest))
                             : defaultTimeout;

    HeaderList headers;
    for (const auto& [name, value] : options.headers) {
        if (auto fault = headerNameFault(name))
            return fail("Invalid header name '" + name + "': " + *fault);
        if (auto fault = headerValueFault(value))
            return fail("Invalid header value for '" + name + "': " + *fault);
        std::string wireName = core::lowerAscii(name);
        // Names differing only in case are one header; the later entry wins.
        const auto same = std::find_if(headers.begin(), headers.end(),
                                       [&](const auto& h) { return h.first == wireName; });
        // The first entry keeps its place and takes the later value: A: 1, B: 2, a: 3 becomes a:
        // 3, b: 2.
        if (same != headers.end())
            same->second = value;
        else
            headers.emplace_back(std::move(wireName), value);
    }

    std::optional<std::string> body;
    if (options.body) {
        // Another encoding word, or none, sends the body bytes unchanged. An empty plain body
        // stays a present body, distinct from no body at all.
        if (isWord(options.bodyEncoding, "base64")) {
            auto decoded = core::base64Decode(core::trimAscii(*options.body));
            if (!decoded)
                return fail("Invalid base64 body: " + decoded.error());
            body = std::move(*decoded);
        } else {
            body = *options.body;
        }
    }
    return HttpRequest{*options.url, std::move(method), std::move(headers), std::move(body),
                       timeout};
}

Result<std::shared_ptr<CloudHttp>> CloudHttp::start(Executor finishOn, std::uint64_t maxBodyBytes)
{
    auto loop = TransferLoop::start(maxBodyBytes);
    if (!loop)
        return fail(loop.error());
    return std::shared_ptr<CloudHttp>(new CloudHttp(std::move(*loop), std::move(finishOn)));
}

CloudHttp::CloudHttp(std::unique_ptr<TransferLoop> loop, Executor finishOn)
    : m_loop(std::move(loop)), m_finishOn(std::move(finishOn))
{
}

void CloudHttp::stop()
{
    m_loop->stop();
}

void CloudHttp::request(const RelayOptions& options, std::function<void(Result<HttpReply>)> done)
{
    auto prepared = prepareRequest(options, kRequestTimeout);
    if (!prepared) {
        done(fail(prepared.error()));
        return;
    }
    struct Collected
    {
        long status = 0;
        std::string body;
        Utf8Check check; // runs while the network is the bottleneck anyway
    };
    // Shared because the handlers and the finishing step still need it after request() has
    // returned.
    auto collected = std::make_shared<Collected>();
    const bool binary = isWord(options.responseType, "binary");

    TransferHandlers handlers;
    handlers.onHead = [collected](long status, std::optional<std::uint64_t> length) {
        collected->status = status;
        if (length) // already checked against the limit
            collected->body.reserve(*length);
    };
    handlers.onData = [collected, binary](std::string_view bytes) {
        collected->body.append(bytes);
        // The check gets the whole body so far rather than the new piece, since a piece may end
        // inside a character.
        if (!binary)
            collected->check.advance(collected->body);
    };
    // The lambda is mutable so that done can be moved on into the finishing step; a const capture
    // would be copied.
    handlers.onEnd = [collected, binary, done = std::move(done),
                      finishOn = m_finishOn](TransferEnd end) mutable {
        auto finish = [collected, binary, done = std::move(done), end = std::move(end)] {
            // Only a transfer error fails the call, and what was collected until then is dropped.
            // A 404 is a reply like others, told by its status.
            if (end.error) {
                done(fail(*end.error));
                return;
            }
            std::string body = std::move(collected->body);
            if (binary)
                body = core::base64Encode(body);
            else if (!collected->check.wellFormed(body))
                body = decodeUtf8Lossy(std::move(body));
            done(HttpReply{collected->status, std::move(body)});
        };
        if (finishOn)
            finishOn(std::move(finish));
        else
            finish();
    };
    m_loop->submit(std::move(*prepared), std::move(handlers));
}

void CloudHttp::stream(const RelayOptions& options, std::function<void(StreamEvent)> events,
                       std::function<void(Result<long>)> done)
{
    auto prepared = prepareRequest(options, kStreamTimeout);
    if (!prepared) {
        // A refused stream still gets its End event, so a caller that waits for End alone is not
        // left hanging.
        events(StreamEvent{StreamEvent::Kind::End, {}, std::nullopt, prepared.error()});
        done(fail(prepared.error()));
        return;
    }
    auto chunker = std::make_shared<Utf8Chunker>();
    TransferHandlers handlers;
    // events is copied into both handlers. State it keeps between calls must be held by pointer or
    // reference, or the copy that sends End will not see what the Data calls changed.
    handlers.onData = [chunker, events](std::string_view bytes) {
        std::string text = chunker->push(bytes);
        if (!text.empty())
            events(StreamEvent{StreamEvent::Kind::Data, std::move(text), {}, {}});
    };
    handlers.onEnd = [chunker, events, done = std::move(done)](TransferEnd end) {
        // What the chunker still holds has to go out before End, since End closes the sequence.
        std::string rest = chunker->finish();
        if (!rest.empty())
            events(StreamEvent{StreamEvent::Kind::Data, std::move(rest), {}, {}});
        events(StreamEvent{StreamEvent::Kind::End, {}, end.status, end.error});
        if (end.error)
            done(fail(*end.error));
        else
            done(end.status.value_or(0));
    };
    m_loop->submit(std::move(*prepared), std::move(handlers));
}

} // namespace vantrel::web
