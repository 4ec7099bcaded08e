#pragma once

// An endpoint's address record: its id plus the transport addresses it may be reached at. The
// JSON form is what invites carry, so it stays the same whatever transport reads it:
//   {"id":"<64 hex>","addrs":[{"Relay":"<url>"},{"Ip":"a.b.c.d:port"},
//                             {"Custom":{"id":<u64>,"data":[<bytes>]}}]}

#include "core/json.h"
#include "core/result.h"
#include "duet/identity.h"

#include <asio/ip/udp.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::duet {

struct RelayAddr
{
    std::string url;
    bool operator==(const RelayAddr&) const = default;
};

struct CustomAddr
{
    std::uint64_t transportId = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const CustomAddr&) const = default;
};

using IpAddr = asio::ip::udp::endpoint;
using TransportAddr = std::variant<RelayAddr, IpAddr, CustomAddr>;

struct EndpointAddr
{
    EndpointId id{};
    std::vector<TransportAddr> addrs;
    bool operator==(const EndpointAddr&) const = default;
};

// "a.b.c.d:port" for IPv4, "[address]:port" for IPv6 (IPv4-mapped addresses shown as IPv4).
std::string socketAddrText(const IpAddr& addr);
Result<IpAddr> parseSocketAddr(std::string_view text);

Json toJson(const EndpointAddr& addr);

// Reads the object form (`id` and `addrs` required, once each; other keys ignored) or the
// two-element array form [id, addrs]. Failures describe the fault the way the JSON reader
// does ("missing field `id`", "invalid type: ...").
Result<EndpointAddr> endpointAddrFromJson(const Json& value);
Result<EndpointAddr> parseEndpointAddr(std::string_view jsonText);

} // namespace vantrel::duet
