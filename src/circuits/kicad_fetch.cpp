/*
 * Turns a URL or a repository path into one checked HTTPS address, downloads it on a transfer loop
 * and reports the outcome as a single reply. Settings are read first and become the endpoints,
 * which stay constant for the life of the service. A request then passes through the choice of
 * target, where a given URL and a built one meet the same allow-list, and only the normalised text
 * that passed is handed to the loop. The body gathers in a small shared record until the end
 * handler converts it and calls back.
 */
#include "circuits/kicad_fetch.h"

#include "core/json.h"
#include "core/text.h"
#include "web/curl_url.h"
#include "web/transfer_loop.h"
#include "web/utf8_chunks.h"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace vantrel::circuits {
namespace {

constexpr char kInvalidUrl[] = "invalid url";
constexpr char kNotAllowed[] = "url not allowed";
constexpr char kTooLarge[] = "body too large";

using ParsedUrl = web::CurlUrl;

// The characters that may stand unescaped in a path segment. '/', '%', '?' and '#' are not among
// them, so a file name holding one cannot start a new segment, a query or a fragment.
bool isUnreservedOrSubDelim(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~!$&'()*+,;=:@").find(char(c)) != std::string_view::npos;
}

std::string encodeSegment(std::string_view segment)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned, or those above 127 could be negative and index outside
    // kHex. A space (0x20) becomes "%20", and '%' itself becomes "%25", so text that already looks
    // escaped is taken literally.
    for (unsigned char c : segment) {
        if (isUnreservedOrSubDelim(c)) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A segment that a server would read as "." or ".." once it decodes it.
bool isDotSegment(std::string_view segment)
{
    // Lower case first, so that "%2E" is found too: ".%2E" becomes ".%2e", then "..". Each
    // replacement shortens the text, so the loop ends.
    std::string decoded = core::lowerAscii(segment);
    for (std::size_t at = decoded.find("%2e"); at != std::string::npos; at = decoded.find("%2e"))
        decoded.replace(at, 3, ".");
    return decoded == "." || decoded == "..";
}

KicadReply failure(std::string error, long status = 0)
{
    KicadReply reply;
    reply.status = status;
    reply.error = std::move(error);
    return reply;
}

// Empty segments are kept: "/a//b" gives "", "a", "", "b". The views point into `path`, whose text
// must outlive them.
std::vector<std::string_view> splitPath(std::string_view path)
{
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = path.find('/', from);
        out.push_back(path.substr(from, slash == std::string_view::npos ? path.npos : slash - from));
        if (slash == std::string_view::npos)
            return out;
        from = slash + 1;
    }
}

} // namespace

std::optional<std::string> loopbackConnectTo(const std::string& value)
{
    // The last colon is the separator, because an IPv6 address has colons of its own: "[::1]:8443"
    // splits into "[::1]" and "8443".
    const std::size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    const std::string address = value.substr(0, colon);
    const std::string port = value.substr(colon + 1);
    // The length and digit tests come before std::stoul, which throws on text without digits or on
    // a number too large for it.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) == 0 ||
        std::stoul(port) > 65535)
        return std::nullopt;
    if (address == "[::1]")
        return value;
    // Dotted IPv4 inside 127.0.0.0/8, each part a plain decimal number.
    std::vector<std::string> octets;
    std::string current;
    for (char c : address) {
        if (c == '.') {
            octets.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last part has no dot after it and is added here. A trailing dot therefore yields an
    // empty fifth part, and the count test refuses it.
    octets.push_back(current);
    if (octets.size() != 4 || octets[0] != "127")
        return std::nullopt;
    for (const auto& octet : octets) {
        if (octet.empty() || octet.size() > 3 ||
            octet.find_first_not_of("0123456789") != std::string::npos || std::stoul(octet) > 255)
            return std::nullopt;
    }
    return value;
}

LoadedEndpoints loadEndpoints(const std::optional<std::filesystem::path>& settingsFile)
{
    LoadedEndpoints loaded;
    if (!settingsFile)
        return loaded;
    // With the error code, a failed look-up counts as no file instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*settingsFile, ec))
        return loaded;
    std::ifstream in(*settingsFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parseJson(text.str());
    if (!parsed || !parsed->is_object()) {
        loaded.warning = settingsFile->string() + ": not a JSON object";
        return loaded;
    }
    const Json& json = *parsed;
    // A key that is absent, not a string or blank after trimming reads as nothing, so the default
    // stays.
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        std::string value(core::trimAscii(it->get<std::string>()));
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    // Host names are lowered here because isAllowedUrl compares them with a lowered URL host.
    if (auto host = text_of("rawHost"))
        loaded.endpoints.rawHost = core::lowerAscii(*host);
    if (auto host = text_of("apiHost"))
        loaded.endpoints.apiHost = core::lowerAscii(*host);
    if (auto connect = text_of("connectTo")) {
        loaded.endpoints.connectTo = loopbackConnectTo(*connect);
        if (!loaded.endpoints.connectTo)
            loaded.warning = "connectTo " + *connect + " is not a loopback address:port; ignored";
    }
    if (auto ca = text_of("caFile"))
        loaded.endpoints.caFile = *ca;
    return loaded;
}

bool isAllowedUrl(const KicadEndpoints& endpoints, const std::string& url)
{
    ParsedUrl parsed;
    if (parsed.set(url) != CURLUE_OK)
        return false;
    const auto scheme = parsed.get(CURLUPART_SCHEME);
    if (!scheme || core::lowerAscii(*scheme) != "https")
        return false;
    if (parsed.get(CURLUPART_USER) || parsed.get(CURLUPART_PASSWORD))
        return false;
    // Either no port or an explicit 443 passes; fetch() relies on this when it writes 443 into its
    // connection override.
    if (const auto port = parsed.get(CURLUPART_PORT); port && *port != "443")
        return false;
    const auto hostText = parsed.get(CURLUPART_HOST);
    const auto path = parsed.get(CURLUPART_PATH);
    if (!hostText || !path)
        return false;
    // Encoded dot segments would let a server step out of the repository.
    for (std::string_view segment : splitPath(*path)) {
        if (isDotSegment(segment))
            return false;
    }
    const std::string host = core::lowerAscii(*hostText);
    const std::string apiPath = kKicadApiPath;
    // The slash is part of the prefix test so that a sibling such as
    // "/repos/kicad-spice-library/KiCad-Spice-Library-x" does not match. kKicadRawPrefix already
    // ends in one. Should both hosts be set to the same name, the API rule decides.
    if (host == endpoints.apiHost)
        return *path == apiPath || path->starts_with(apiPath + "/");
    if (host == endpoints.rawHost)
        return path->starts_with(kKicadRawPrefix);
    return false;
}

// A non-blank `url` wins, and its refusal is final: `relPath` is not tried after it.
Result<std::string> chooseTarget(const KicadEndpoints& endpoints,
                                 const std::optional<std::string>& url,
                                 const std::optional<std::string>& relPath)
{
    const std::string trimmedUrl = url ? std::string(core::trimAscii(*url)) : std::string();
    if (!trimmedUrl.empty()) {
        ParsedUrl parsed;
        if (parsed.set(trimmedUrl) != CURLUE_OK)
            return fail(kInvalidUrl);
        auto normalised = parsed.get(CURLUPART_URL);
        if (!normalised)
            return fail(kInvalidUrl);
        // The normalised form is both checked and returned, so the address fetched is the one that
        // was approved.
        if (!isAllowedUrl(endpoints, *normalised))
            return fail(kNotAllowed);
        return *normalised;
    }
    const std::string trimmedPath =
        relPath ? std::string(core::trimAscii(*relPath)) : std::string();
    if (trimmedPath.empty())
        return fail("url or relPath is required");
    std::string path = trimmedPath;
    // Backslashes count as separators and leading slashes are dropped, so "\Models\a b.lib" ends
    // as ".../master/Models/a%20b.lib".
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string::npos)
        return fail("path is required");
    path.erase(0, first);
    std::string target = "https://" + endpoints.rawHost + kKicadRawPrefix + "master";
    for (std::string_view segment : splitPath(path)) {
        // A doubled or trailing slash gives an empty segment and is refused too.
        if (segment.empty() || segment == "." || segment == "..")
            return fail("invalid path");
        target += '/';
        target += encodeSegment(segment);
    }
    ParsedUrl parsed;
    if (const CURLUcode rc = parsed.set(target); rc != CURLUE_OK)
        return fail(curl_url_strerror(rc));
    auto normalised = parsed.get(CURLUPART_URL);
    if (!normalised)
        return fail("invalid base url");
    // The built URL is checked as well, since rawHost can come from the settings file: one with
    // ":8443" in it fails the port rule.
    if (!isAllowedUrl(endpoints, *normalised))
        return fail(kNotAllowed);
    return *normalised;
}

Result<std::shared_ptr<KicadFetch>> KicadFetch::start(KicadEndpoints endpoints,
                                                      std::chrono::milliseconds timeout)
{
    auto loop = web::TransferLoop::start(kKicadMaxBody);
    if (!loop)
        return fail(loop.error());
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<KicadFetch>(
        new KicadFetch(std::move(endpoints), timeout, std::move(*loop)));
}

KicadFetch::KicadFetch(KicadEndpoints endpoints, std::chrono::milliseconds timeout,
                       std::unique_ptr<web::TransferLoop> loop)
    : m_endpoints(std::move(endpoints)), m_timeout(timeout), m_loop(std::move(loop))
{
}

KicadFetch::~KicadFetch()
{
    // The exit hook may have called stop() already, so the loop can be told to stop twice.
    stop();
}

void KicadFetch::stop()
{
    if (m_loop)
        m_loop->stop();
}

void KicadFetch::fetch(const std::optional<std::string>& url,
                       const std::optional<std::string>& relPath,
                       std::function<void(KicadReply)> done)
{
    auto target = chooseTarget(m_endpoints, url, relPath);
    if (!target) {
        done(failure(target.error()));
        return;
    }
    web::HttpRequest request;
    request.url = *target;
    request.method = "GET";
    request.timeout = m_timeout;
    // A redirect could lead off the allow-list, which is applied only to the first URL. A 302 thus
    // comes back as a reply with `ok` false and the error "http 302".
    request.followRedirects = false;
    request.caFile = m_endpoints.caFile;
    if (m_endpoints.connectTo) {
        // Whichever allowed host the URL names goes to the one loopback address.
        ParsedUrl parsed;
        if (parsed.set(*target) == CURLUE_OK) {
            if (auto host = parsed.get(CURLUPART_HOST))
                request.connectTo = *host + ":443:" + *m_endpoints.connectTo;
        }
    }
    ParsedUrl parsed;
    const bool api = parsed.set(*target) == CURLUE_OK &&
                     core::lowerAscii(parsed.get(CURLUPART_HOST).value_or("")) ==
                         m_endpoints.apiHost;
    request.headers = {{"user-agent", kKicadUserAgent},
                       {"accept", api ? "application/vnd.github+json" : "text/plain"}};

    struct Exchange
    {
        std::string body;
        std::function<void(KicadReply)> done;
    };
    // Both handlers need the same body, so they share one record that lives until the loop lets go
    // of them.
    auto exchange = std::make_shared<Exchange>();
    exchange->done = std::move(done);
    const std::string tooLarge = web::bodyTooLargeText(kKicadMaxBody);
    web::TransferHandlers handlers;
    handlers.onData = [exchange](std::string_view bytes) { exchange->body.append(bytes); };
    handlers.onEnd = [exchange, tooLarge](web::TransferEnd end) {
        if (end.error) {
            // The loop reports its size limit only as text. The comparison works because
            // `tooLarge` is built from the same kKicadMaxBody that start() gave the loop.
            if (*end.error == tooLarge)
                exchange->done(failure(kTooLarge, end.status.value_or(0)));
            else
                exchange->done(failure(*end.error));
            return;
        }
        KicadReply reply;
        reply.status = end.status.value_or(0);
        reply.ok = reply.status >= 200 && reply.status <= 299;
        // Decoding waits for the whole body, so a character split between two chunks stays intact.
        reply.text = web::decodeUtf8Lossy(std::move(exchange->body));
        // An HTTP error keeps its body: a 404 gives its text, status 404 and the error "http 404".
        if (!reply.ok)
            reply.error = "http " + std::to_string(reply.status);
        exchange->done(std::move(reply));
    };
    m_loop->submit(std::move(request), std::move(handlers));
}

} // namespace vantrel::circuits
