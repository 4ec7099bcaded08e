/*
 * Runs many HTTP exchanges at once on one thread through a libcurl multi handle. Submitting puts
 * an exchange in a queue under the mutex and wakes the loop, which takes it over, drives it and
 * reports head, data and end through its handlers. Redirects are followed here, not by libcurl: a
 * finished redirect is rewritten and sent again as the same exchange, under the same deadline.
 * Handlers run on the loop's thread, except that an exchange submitted after the stop is ended on
 * the submitting thread. Stopping cancels what is left and has to come before the multi handle is
 * freed.
 */
#include "web/transfer_loop.h"

#include "core/text.h"
#include "web/curl_url.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace vantrel::web {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCancelled = "Request cancelled";
// Larger than libcurl's 16 KiB default: a big reply arrives in fewer calls, while a streamed
// one is still handed on piece by piece as it arrives.
constexpr long kReceiveBuffer = 128 * 1024;
// Keeps the deadline arithmetic far from overflow; no exchange is meant to last this long.
constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24 * 365);

// Compared exactly with the request's header names, so they match names in lower case; the same
// goes for the other header lookups here.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "x-api-key", "x-goog-api-key",
                                                   "cookie"};

// libcurl's global setup is per process, so all loops share this flag.
std::once_flag g_curlInit;

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() &&
           core::equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

// Any scheme parses here: which ones may be spoken is the transfer's check.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

// The port is part of the comparison with defaults filled in: https without a port equals https on
// 443, but not http on the same host.
struct Origin
{
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

// Nothing comes back when the URL does not parse or its scheme has neither a port nor a default
// one; `follow` treats that as a change of origin.
std::optional<Origin> originOf(const std::string& url)
{
    CurlUrl parsed;
    if (parsed.set(url, kUrlFlags) != CURLUE_OK)
        return std::nullopt;
    auto scheme = parsed.get(CURLUPART_SCHEME);
    auto host = parsed.get(CURLUPART_HOST);
    auto port = parsed.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::nullopt;
    return Origin{core::lowerAscii(*scheme), core::lowerAscii(*host), *port};
}

// A Location value, relative or not, as an absolute URL.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location)
{
    // Setting a second URL on the same handle resolves it against the first: base path /a/b and
    // location "c" give /a/c.
    CurlUrl url;
    if (url.set(base, kUrlFlags) != CURLUE_OK || url.set(location, kUrlFlags) != CURLUE_OK)
        return std::nullopt;
    return url.get(CURLUPART_URL);
}

// Other 3xx replies, such as 300 and 304, go to the caller as ordinary replies.
bool isFollowedRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Removes repeated headers of the same name as well.
void eraseHeaders(HeaderList& headers, std::initializer_list<std::string_view> names)
{
    std::erase_if(headers, [&](const auto& header) {
        return std::find(names.begin(), names.end(), header.first) != names.end();
    });
}

bool hasHeader(const HeaderList& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return header.first == name; });
}

} // namespace

std::string bodyTooLargeText(std::uint64_t limit)
{
    return "Response body is larger than the limit of " + std::to_string(limit) + " bytes";
}

// One exchange from the first request to the end of its last redirect, on one easy handle. libcurl
// holds a pointer to this object for its callbacks, so it must stay at one address: it is neither
// copied nor moved, and lives behind a `unique_ptr`. It must leave the multi handle before it is
// destroyed.
class TransferLoop::Transfer
{
public:
    // The deadline is set at submission, so waiting in the queue counts against it. The timeout is
    // read from `m_request`, which is declared before `m_deadline` and so already filled; the
    // parameter has been moved from by then.
    Transfer(HttpRequest request, TransferHandlers handlers, std::uint64_t maxBodyBytes)
        : m_request(std::move(request)), m_handlers(std::move(handlers)), m_maxBody(maxBodyBytes),
          m_deadline(Clock::now() + std::min(m_request.timeout, kLongestTimeout)),
          m_easy(curl_easy_init())
    {
    }
    ~Transfer()
    {
        // The handle goes first, as its options still point at the two lists.
        if (m_easy)
            curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_headerList);
        curl_slist_free_all(m_connectTo);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return m_easy; }

    // Sets the handle up for the next request of the exchange (the first, or a redirect's);
    // the failure text when it cannot go.
    std::optional<std::string> prepareRequest()
    {
        // A handle that could not be made in the constructor is reported here, where there is a
        // way to return an error.
        if (!m_easy)
            return std::string(curl_easy_strerror(CURLE_FAILED_INIT));
        // Rounded up, because libcurl takes a timeout of 0 as no limit: 0.3 ms left becomes 1 ms.
        // A redirect gets just what remains of the one deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (left.count() <= 0)
            return std::string(kTimedOut);

        // The reset drops the options that point at the lists before these are freed, and
        // `exchange` leaves null behind so the destructor does not free them twice. State of the
        // last reply is cleared; the redirect count is not, since it covers the whole exchange.
        curl_easy_reset(m_easy);
        curl_slist_free_all(std::exchange(m_headerList, nullptr));
        curl_slist_free_all(std::exchange(m_connectTo, nullptr));
        m_errorText[0] = '\0';
        m_location.clear();
        m_contentLength.reset();
        m_redirectTo.reset();
        m_status.reset();
        m_received = 0;

        for (const auto& [name, value] : m_request.headers) {
            // libcurl reads "name:" as "do not send", and "name;" as an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            if (!append(line))
                return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        }
        // libcurl's own additions that the caller did not ask for: a form content type on
        // every body, and a 100-continue round trip on large ones.
        if (!hasHeader(m_request.headers, "expect") && !append("Expect:"))
            return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        if (m_request.body && !hasHeader(m_request.headers, "content-type") &&
            !append("Content-Type:"))
            return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

        // Each request opens its own connection and resolves the host anew, with nothing reused
        // afterwards. libcurl's own redirect following is left off, so a redirect's reply reaches
        // `completed`.
        CURLcode rc = CURLE_OK;
        // After the first failure the remaining options are skipped and `rc` keeps that failure.
        // `curl_easy_setopt` is variadic and converts nothing, so numbers must be passed as `long`
        // or `curl_off_t`, as the option expects.
        auto set = [&](CURLoption option, auto value) {
            if (rc == CURLE_OK)
                rc = curl_easy_setopt(m_easy, option, value);
        };
        set(CURLOPT_ERRORBUFFER, m_errorText);
        set(CURLOPT_PRIVATE, static_cast<void*>(this));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_URL, m_request.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
        set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
        set(CURLOPT_HEADERFUNCTION, &Transfer::headerCallback);
        set(CURLOPT_HEADERDATA, static_cast<void*>(this));
        set(CURLOPT_WRITEFUNCTION, &Transfer::bodyCallback);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
        set(CURLOPT_HTTPHEADER, m_headerList);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (m_request.caFile)
            set(CURLOPT_CAINFO, m_request.caFile->c_str());
        if (m_request.connectTo) {
            // libcurl does not copy the list, so a member keeps it alive for the length of the
            // request.
            m_connectTo = curl_slist_append(nullptr, m_request.connectTo->c_str());
            if (!m_connectTo)
                return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
            set(CURLOPT_CONNECT_TO, m_connectTo);
        }
        // A HEAD reply has no body to wait for (libcurl then sends no request body either).
        if (m_request.method == "HEAD")
            set(CURLOPT_NOBODY, 1L);
        // The body is not copied either: `m_request.body` must stay unchanged while the request
        // runs. The explicit size lets it contain zero bytes. Setting a body makes libcurl choose
        // POST, which the custom method set below replaces.
        if (m_request.body) {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_request.body->size()));
            set(CURLOPT_POSTFIELDS, m_request.body->data());
        }
        set(CURLOPT_CUSTOMREQUEST, m_request.method.c_str());
        if (rc != CURLE_OK)
            return std::string(curl_easy_strerror(rc));
        return std::nullopt;
    }

    // With `Follow` the exchange is still open and the loop must begin it again; with `Ended` the
    // end has been reported.
    enum class Next { Ended, Follow };

    // The multi handle reported the request done.
    Next completed(CURLcode rc)
    {
        // Comes first because a callback that refuses data makes libcurl report a mere write
        // error, which would hide the real reason.
        if (m_failure)
            end(*m_failure);
        else if (rc == CURLE_OPERATION_TIMEDOUT)
            end(std::string(kTimedOut));
        else if (rc != CURLE_OK)
            end(m_errorText[0] ? std::string(m_errorText) : std::string(curl_easy_strerror(rc)));
        else if (!m_redirectTo)
            end(std::nullopt);
        else if (++m_redirects > kMaxRedirects)
            end("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
        else {
            // This only rewrites the request; the loop then sets the handle up again through
            // `prepareRequest`.
            follow();
            return Next::Follow;
        }
        return Next::Ended;
    }

    // Reports at most once. The status is there once a final head has arrived, so a body that
    // breaks off ends with both a status and an error.
    void end(std::optional<std::string> error)
    {
        if (m_ended)
            return;
        m_ended = true;
        if (m_handlers.onEnd)
            m_handlers.onEnd(TransferEnd{m_status, std::move(error)});
    }

private:
    bool append(const std::string& line)
    {
        // On failure libcurl returns null and leaves the old list intact, so the member is
        // replaced only after success and the list is not lost.
        curl_slist* grown = curl_slist_append(m_headerList, line.c_str());
        if (!grown)
            return false;
        m_headerList = grown;
        return true;
    }

    // libcurl passes 1 as the second argument and the byte count as the third; the data has no
    // closing zero. Returning less than the count aborts the transfer.
    static std::size_t headerCallback(char* data, std::size_t, std::size_t size, void* self)
    {
        return static_cast<Transfer*>(self)->headerLine({data, size}) ? size : 0;
    }
    static std::size_t bodyCallback(char* data, std::size_t, std::size_t size, void* self)
    {
        return static_cast<Transfer*>(self)->bodyPiece({data, size}) ? size : 0;
    }

    // Gets the head line by line, status line and closing blank line included. It gathers just
    // what `headEnded` needs to decide between a redirect, a refusal and a normal reply.
    bool headerLine(std::string_view line)
    {
        if (m_status || m_redirectTo)
            return true; // trailers, or what follows a redirect's head
        if (line.starts_with("HTTP/")) {
            // A new head: after an interim reply (100, 103) the real one follows.
            m_location.clear();
            m_contentLength.reset();
        } else if (core::trimAscii(line).empty()) {
            // The blank line closes the head, by which time location and length are known.
            return headEnded();
        } else if (startsWithNoCase(line, "location:")) {
            m_location = core::trimAscii(line.substr(9));
        } else if (startsWithNoCase(line, "content-length:")) {
            const std::string_view digits = core::trimAscii(line.substr(15));
            std::uint64_t length = 0;
            // At most 19 digits are accepted; the largest such number is below 2^64, so the sum
            // cannot overflow. A longer value wraps in the loop below but is already marked
            // invalid. "12a" is ignored, and the body is then limited only by counting.
            bool valid = !digits.empty() && digits.size() < 20;
            for (char c : digits) {
                valid = valid && c >= '0' && c <= '9';
                length = length * 10 + std::uint64_t(c - '0');
            }
            if (valid)
                m_contentLength = length;
        }
        return true;
    }

    bool headEnded()
    {
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        // An interim reply settles nothing: with no status set, the next head is read as a new
        // one.
        if (status < 200)
            return true;
        // A redirect without a location, or with one that does not resolve, falls through and is
        // handed to the caller with its own status and body.
        if (m_request.followRedirects && isFollowedRedirect(status) && !m_location.empty()) {
            if (auto target = resolveLocation(m_request.url, m_location)) {
                m_redirectTo = std::move(target);
                m_redirectStatus = status;
                return true;
            }
        }
        // Set before the limit check so that the end of a refused reply still carries its status.
        // `onHead` is not called in that case.
        m_status = status;
        // A body announced above the limit is refused before any of it is read.
        if (m_request.method != "HEAD" && m_contentLength && *m_contentLength > m_maxBody) {
            m_failure = bodyTooLargeText(m_maxBody);
            return false;
        }
        // The length in a HEAD reply describes a body that is not sent, so it is neither checked
        // above nor passed on.
        if (m_handlers.onHead)
            m_handlers.onHead(status, m_request.method == "HEAD" ? std::nullopt : m_contentLength);
        return true;
    }

    bool bodyPiece(std::string_view bytes)
    {
        if (m_redirectTo)
            return true; // a redirect's own body is not the caller's
        // Counted before the piece is handed on: with a limit of 10 and two pieces of 6 bytes, the
        // caller gets the first and nothing of the second. This also covers replies that announce
        // no length.
        m_received += bytes.size();
        if (m_received > m_maxBody) {
            m_failure = bodyTooLargeText(m_maxBody);
            return false;
        }
        if (m_handlers.onData)
            m_handlers.onData(bytes);
        return true;
    }

    void follow()
    {
        const std::string target = std::move(*m_redirectTo);
        m_redirectTo.reset();
        // Both origins are needed before the URL is replaced. A change of scheme, host or port, or
        // a URL that cannot be read, drops the credential headers, and they stay gone for later
        // redirects.
        const auto from = originOf(m_request.url);
        const auto to = originOf(target);
        if (!from || !to || *from != *to) {
            for (std::string_view name : kCredentialHeaders)
                eraseHeaders(m_request.headers, {name});
        }
        // As browsers do: 303 turns everything but GET and HEAD into GET, 301 and 302 turn
        // POST into GET; the body goes with the method. 307 and 308 keep both.
        const std::string& method = m_request.method;
        // A POST answered with 302 goes on as a GET without a body, while a PUT answered with 302
        // stays a PUT with its body. `method` refers to the member assigned below, so the test has
        // to come first.
        if ((m_redirectStatus == 303 && method != "GET" && method != "HEAD") ||
            ((m_redirectStatus == 301 || m_redirectStatus == 302) && method == "POST")) {
            m_request.method = "GET";
            m_request.body.reset();
            eraseHeaders(m_request.headers, {"content-type", "content-length", "content-encoding",
                                             "content-language", "content-location"});
        }
        m_request.url = target;
    }

    HttpRequest m_request;
    TransferHandlers m_handlers;
    const std::uint64_t m_maxBody;
    const Clock::time_point m_deadline;
    CURL* m_easy;
    curl_slist* m_headerList = nullptr;
    curl_slist* m_connectTo = nullptr;
    // libcurl writes its message here during the transfer; an empty text makes `completed` use the
    // general one for the code.
    char m_errorText[CURL_ERROR_SIZE] = {};
    int m_redirects = 0;
    bool m_ended = false;

    // The reply being read.
    std::string m_location;
    std::optional<std::uint64_t> m_contentLength;
    // Once set, the rest of the reply is swallowed, and `completed` sends the next request.
    std::optional<std::string> m_redirectTo;
    long m_redirectStatus = 0;
    // Set by a final head that is not followed; until then neither `onHead` nor `onData` is
    // called.
    std::optional<long> m_status;
    std::uint64_t m_received = 0;
    // The reason a callback refused the reply, kept for `completed`.
    std::optional<std::string> m_failure;
};

Result<std::unique_ptr<TransferLoop>> TransferLoop::start(std::uint64_t maxBodyBytes)
{
    CURLcode init = CURLE_OK;
    // Starts that run at the same time wait here until the one setup is finished.
    std::call_once(g_curlInit, [&] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK)
        return fail(curl_easy_strerror(init));
    CURLM* multi = curl_multi_init();
    if (!multi)
        return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    std::unique_ptr<TransferLoop> loop(new TransferLoop(multi, maxBodyBytes));
    // Started last, when the object is complete. The thread keeps a plain pointer, which stays
    // valid when the `unique_ptr` is moved.
    loop->m_thread = std::thread([raw = loop.get()] { raw->run(); });
    return loop;
}

TransferLoop::TransferLoop(void* multi, std::uint64_t maxBodyBytes)
    : m_multi(multi), m_maxBodyBytes(maxBodyBytes)
{
}

TransferLoop::~TransferLoop()
{
    // The loop still uses the multi handle until its thread is joined, so the cleanup has to
    // follow.
    stop();
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

void TransferLoop::submit(HttpRequest request, TransferHandlers handlers)
{
    auto transfer =
        std::make_unique<Transfer>(std::move(request), std::move(handlers), m_maxBodyBytes);
    {
        std::lock_guard lock(m_mutex);
        // Tested under the same lock as the push: an exchange either reaches the queue before the
        // loop's last look at it or is ended below, so none is left without an end.
        if (!m_stopping) {
            m_incoming.push_back(std::move(transfer));
            curl_multi_wakeup(static_cast<CURLM*>(m_multi));
            return;
        }
    }
    // Outside the lock, so that a handler may submit again without blocking on the mutex.
    transfer->end(std::string(kCancelled));
}

void TransferLoop::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    }
    // A handler that calls this runs on the loop's own thread, which cannot join itself. A second
    // call finds nothing to join.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void TransferLoop::run()
{
    auto* multi = static_cast<CURLM*>(m_multi);
    // Used by the loop's thread alone and therefore without a lock; an exchange is here as long as
    // the multi handle has it.
    std::vector<std::unique_ptr<Transfer>> active;

    // Takes new exchanges and redirects alike. A failed setup ends the exchange and frees it on
    // return, without it ever entering `active`.
    auto begin = [&](std::unique_ptr<Transfer> transfer) {
        if (auto error = transfer->prepareRequest()) {
            transfer->end(std::move(error));
            return;
        }
        if (const CURLMcode rc = curl_multi_add_handle(multi, transfer->easy()); rc != CURLM_OK) {
            transfer->end(std::string(curl_multi_strerror(rc)));
            return;
        }
        active.push_back(std::move(transfer));
    };

    for (;;) {
        std::vector<std::unique_ptr<Transfer>> incoming;
        bool stopping = false;
        {
            std::lock_guard lock(m_mutex);
            // Swapped out so that the handlers called below run without the mutex; one that
            // submits would otherwise deadlock.
            incoming.swap(m_incoming);
            stopping = m_stopping;
        }
        if (stopping) {
            for (auto& transfer : incoming)
                transfer->end(std::string(kCancelled));
            break;
        }
        for (auto& transfer : incoming)
            begin(std::move(transfer));

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            // Copied first, because removing the handle makes the message invalid.
            CURL* easy = message->easy_handle;
            const CURLcode rc = message->data.result;
            curl_multi_remove_handle(multi, easy);
            const auto it = std::find_if(active.begin(), active.end(),
                                         [easy](const auto& t) { return t->easy() == easy; });
            if (it == active.end())
                continue;
            // Taken out of `active` before its handlers run, as `begin` may append it again and
            // move the vector's elements.
            std::unique_ptr<Transfer> done = std::move(*it);
            active.erase(it);
            if (done->completed(rc) == Transfer::Next::Follow)
                begin(std::move(done));
        }
        // Waits up to a second, less when a socket or a libcurl timer is due. A wakeup sent before
        // the wait begins ends it at once, so a submission in between is not delayed.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    // Nothing joins m_incoming any more: submit ends its exchange itself once stopping.
    for (auto& transfer : active) {
        // The handle leaves the multi handle before `active` goes out of scope and destroys its
        // owner.
        curl_multi_remove_handle(multi, transfer->easy());
        transfer->end(std::string(kCancelled));
    }
}

} // namespace vantrel::web
