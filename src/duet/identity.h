#pragma once

// Endpoint identity: an Ed25519 key pair whose public half is the endpoint's id. Peers are
// addressed and authenticated by that id; its text form is 64 lower-case hexadecimal digits.

#include "core/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::duet {

// The 32-byte Ed25519 seed the key pair is derived from.
using SecretKey = std::array<std::uint8_t, 32>;
// The 32-byte Ed25519 public key.
using EndpointId = std::array<std::uint8_t, 32>;

// A fresh key from the system's secure random source.
SecretKey generateSecretKey();

EndpointId endpointIdOf(const SecretKey& key);

std::string endpointIdText(const EndpointId& id);

// Accepts exactly the text form: 64 lower-case hexadecimal digits.
Result<EndpointId> parseEndpointId(std::string_view text);

} // namespace vantrel::duet
