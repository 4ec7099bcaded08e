/*
 * Makes endpoint keys with libsodium and converts endpoint ids to and from text. The id is the
 * Ed25519 public key derived from the secret key, so the same key gives the same id each time.
 */
#include "duet/identity.h"

#include <cstdio>
#include <cstdlib>
#include <sodium.h>

namespace vantrel::duet {
namespace {

void ensureSodium()
{
    // A local static is initialised once, even when several threads arrive together.
    static const bool ready = [] {
        // `sodium_init` returns 1 when the library is already set up, so only a negative value is
        // a failure.
        if (sodium_init() < 0) {
            std::fputs("[duet] libsodium could not be initialised\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Upper-case digits end here too, so each id has just one accepted spelling.
    return -1;
}

} // namespace

SecretKey generateSecretKey()
{
    ensureSodium();
    SecretKey key;
    randombytes_buf(key.data(), key.size());
    return key;
}

EndpointId endpointIdOf(const SecretKey& key)
{
    ensureSodium();
    EndpointId id;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> expanded;
    crypto_sign_seed_keypair(id.data(), expanded.data(), key.data());
    // The expanded key contains the seed, so it is wiped before the stack memory is released.
    sodium_memzero(expanded.data(), expanded.size());
    return id;
}

std::string endpointIdText(const EndpointId& id)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(id.size() * 2);
    for (std::uint8_t byte : id) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

Result<EndpointId> parseEndpointId(std::string_view text)
{
    EndpointId id{};
    // With the length settled first, index `2 * i + 1` below stays within the text.
    if (text.size() != id.size() * 2)
        return fail("endpoint id must be 64 lower-case hexadecimal digits, got " +
                    std::to_string(text.size()) + " characters");
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return fail("endpoint id must be 64 lower-case hexadecimal digits");
        // "a7" gives 10 and 7, and 10 * 16 + 7 = 167.
        id[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

} // namespace vantrel::duet
