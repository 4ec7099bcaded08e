#pragma once

// The HTTP relay behind the UI's web-service calls: the checks made before anything is sent,
// and the two ways a reply comes back, whole or as text chunks while it arrives. Knows nothing
// of commands or windows; its callbacks say on which thread they run.

#include "core/result.h"
#include "web/transfer_loop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::web {

// One call's options as the caller gave them, before any check.
struct RelayOptions
{
    std::optional<std::string> url;
    std::optional<std::string> method;
    std::vector<std::pair<std::string, std::string>> headers; // names in any case
    std::optional<std::string> body;
    std::optional<std::uint64_t> timeoutMs;
    std::optional<std::string> bodyEncoding;
    std::optional<std::string> responseType; // whole replies only
};

inline constexpr std::chrono::milliseconds kRequestTimeout{30000};
inline constexpr std::chrono::milliseconds kStreamTimeout{180000};
// Generous for any web-service reply; it only keeps a hostile server from exhausting memory.
inline constexpr std::uint64_t kMaxReplyBody = std::uint64_t(256) << 20;

// The URL, method, headers and body checked and put in the form they are sent in. The
// failure texts are the replies' own.
[[nodiscard]] Result<HttpRequest> prepareRequest(const RelayOptions& options,
                                                 std::chrono::milliseconds defaultTimeout);

struct HttpReply
{
    long status = 0;
    std::string body; // text, or Base64 for a binary reply
};

struct StreamEvent
{
    enum class Kind { Data, End };
    Kind kind = Kind::Data;
    std::string chunk;                // Data: never empty
    std::optional<long> status;       // End: once the reply's head had arrived
    std::optional<std::string> error; // End: only on failure
};

class CloudHttp
{
public:
    // Where finished replies are turned into text (decoding a large body takes a while, and
    // the transfer loop must not wait for it). Without one they are finished on the loop.
    using Executor = std::function<void(std::function<void()>)>;

    [[nodiscard]] static Result<std::shared_ptr<CloudHttp>>
    start(Executor finishOn = {}, std::uint64_t maxBodyBytes = kMaxReplyBody);

    // One request, answered whole. `done` runs once: on the calling thread when the options
    // are refused, else on the executor.
    void request(const RelayOptions& options, std::function<void(Result<HttpReply>)> done);

    // One request whose body is handed on as it arrives: zero or more Data events, exactly one
    // End event, then `done` with the status. Events and `done` run on the calling thread when
    // the options are refused, else on the transfer loop.
    void stream(const RelayOptions& options, std::function<void(StreamEvent)> events,
                std::function<void(Result<long>)> done);

    // Ends what is in flight; later calls fail at once.
    void stop();

private:
    CloudHttp(std::unique_ptr<TransferLoop> loop, Executor finishOn);

    std::unique_ptr<TransferLoop> m_loop;
    Executor m_finishOn;
};

} // namespace vantrel::web
