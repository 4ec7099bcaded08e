#pragma once

// HTTP exchanges on libcurl. One thread drives every exchange through a multi handle, so a
// server that answers slowly (a model generating for minutes) holds no thread of the task
// pool; any number of exchanges run at once.
//
// Each exchange has its own easy handle and keeps nothing once it ends: no connection, DNS
// entry or cookie reaches another exchange. Only http and https are spoken, on redirects too.
// Redirects are followed here rather than by libcurl, so that credentials never go to another
// origin and the body of a redirect reply never reaches the caller.

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::web {

// Names in lower case, each once.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest
{
    std::string url;
    std::string method; // a valid token, upper case
    HeaderList headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout; // for the whole exchange, redirects included
    // When false a redirect reply is itself the answer, head and body.
    bool followRedirects = true;
    // "host:port:address:port" for libcurl's connect-to: the URL, Host header and TLS name stay
    // the URL's own while the connection goes to the address given.
    std::optional<std::string> connectTo;
    // A certificate bundle to trust instead of the system's store; peers are always verified.
    std::optional<std::string> caFile;
};

struct TransferEnd
{
    std::optional<long> status;       // once the final reply's head has arrived
    std::optional<std::string> error; // only on failure
};

// Called on the loop thread, in this order: `onHead` once the final head is in, `onData` for
// each piece of its body, and `onEnd` exactly once, last.
struct TransferHandlers
{
    std::function<void(long status, std::optional<std::uint64_t> length)> onHead;
    std::function<void(std::string_view bytes)> onData;
    std::function<void(TransferEnd end)> onEnd;
};

inline constexpr int kMaxRedirects = 10;
inline constexpr std::string_view kTimedOut = "Request timed out";

// The failure text for a reply body above the limit.
std::string bodyTooLargeText(std::uint64_t limit);

class TransferLoop
{
public:
    // `maxBodyBytes` bounds every reply body, so a hostile server cannot exhaust memory.
    [[nodiscard]] static Result<std::unique_ptr<TransferLoop>> start(std::uint64_t maxBodyBytes);
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // Any thread. After `stop`, ends the exchange at once with a failure.
    void submit(HttpRequest request, TransferHandlers handlers);

    // Ends the exchanges in flight with a failure and joins the thread.
    void stop();

private:
    class Transfer;

    TransferLoop(void* multi, std::uint64_t maxBodyBytes);
    void run();

    void* m_multi; // CURLM, kept out of this header
    const std::uint64_t m_maxBodyBytes;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Transfer>> m_incoming;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace vantrel::web
