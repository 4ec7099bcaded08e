#pragma once

// Invites: the text one user hands the other to join. It is the endpoint's address record as
// compact JSON, with the one-time token after `addrs`, in base32 (A-Z and 2-7, upper case, no
// padding). Reading forgives what copying and pasting do to a text (white space anywhere, line
// breaks, hyphen groups, lower case) and nothing else.

#include "core/result.h"
#include "duet/address.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::duet {

inline constexpr std::string_view kNotAnInvite = "That does not look like a Duet invite.";

// RFC 4648 base32, upper case, without padding.
std::string base32Encode(std::span<const std::uint8_t> bytes);
// Strict: only A-Z and 2-7, a length an unpadded encoding can have, and zero in the unused
// low bits of the last symbol. Nothing when the text breaks any of these.
std::optional<std::vector<std::uint8_t>> base32Decode(std::string_view text);

struct Invite
{
    EndpointAddr addr;
    std::optional<std::string> token; // absent in invites that carry none
};

std::string makeInviteText(const EndpointAddr& addr, const std::string& token);

// The address and token of a pasted invite, or "That does not look like a Duet invite." when
// the cleaned text is not base32, or "Invite is not readable: {}" with the JSON reader's
// description when the bytes are not an address record.
Result<Invite> readInvite(std::string_view text);

} // namespace vantrel::duet
