#pragma once

// The Duet wire protocol: everything that crosses a Duet connection. One bidirectional control
// stream, opened by the dialling side, carries `Frame`s; each blob travels on a unidirectional
// stream of its own as a framed `BlobHeader` followed by the raw bytes. A frame is a 4-byte
// big-endian length and that many bytes of compact UTF-8 JSON.

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::duet {

inline constexpr std::string_view kAlpn = "vantrel/duet/1";
// The Duet revision this build speaks; a peer speaking another is refused at the hello.
inline constexpr std::uint32_t kRevision = 1;
// Largest JSON body of one frame, on the control stream and for blob headers.
inline constexpr std::size_t kControlLimit = 1'048'576;
// Largest blob; the limit itself is allowed.
inline constexpr std::uint32_t kBlobLimit = 33'554'432;

struct CloseCode
{
    std::uint64_t code;
    std::string_view reason;
};
inline constexpr CloseCode kCloseBye{0, "bye"};            // a session ended by this side
inline constexpr CloseCode kClosePeerLeft{0, "peer left"}; // the control loop stopped
inline constexpr CloseCode kCloseStale{0, "stale"};        // a reconnect that came too late
inline constexpr CloseCode kCloseBusy{1, "busy"};          // a second peer while paired
inline constexpr CloseCode kCloseInvite{2, "invite"};      // no unspent invite token

struct Hello
{
    std::string endpointId;
    std::string displayName;
    std::uint32_t revision = kRevision;
    std::string appVersion;
    // The one-time token of the invite the dialler read; written only when present.
    std::optional<std::string> inviteToken;
    bool operator==(const Hello&) const = default;
};

struct Signal
{
    Json payload;
    bool operator==(const Signal&) const = default;
};

struct Item
{
    std::string itemId;
    std::uint64_t senderSeq = 0;
    std::optional<std::string> blobId;
    Json payload;
    bool operator==(const Item&) const = default;
};

struct ItemRemoved
{
    std::string itemId;
    bool operator==(const ItemRemoved&) const = default;
};

struct Clear
{
    bool operator==(const Clear&) const = default;
};

struct Bye
{
    std::string reason;
    bool operator==(const Bye&) const = default;
};

using Frame = std::variant<Hello, Signal, Item, ItemRemoved, Clear, Bye>;

struct BlobHeader
{
    std::string blobId;
    std::string itemId;
    std::string mime;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t byteLen = 0;
    bool operator==(const BlobHeader&) const = default;
};

// The JSON object of a frame, keys in their written order, `payload` passed through as is.
Json encodeFrame(const Frame& frame);
Json encodeBlobHeader(const BlobHeader& header);

// One JSON value of the expected shape and nothing but white space after it. Keys are found by
// name in any order; unknown keys are ignored; a missing `blob_id` reads as null. Failures are
// the JSON reader's description of the fault.
Result<Frame> decodeFrame(std::string_view json);
Result<BlobHeader> decodeBlobHeader(std::string_view json);

// A developer-readable rendering: the variant name and its fields (a Hello's invite token left
// out).
std::string describeFrame(const Frame& frame);

} // namespace vantrel::duet
