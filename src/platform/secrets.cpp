/*
 * Draws random hex tokens and compares texts through libsodium, with both functions first passing
 * through one shared initialisation that ends the process if it fails.
 */
#include "platform/secrets.h"

#include <sodium.h>

#include <cstdlib>
#include <cstdio>
#include <vector>

namespace vantrel::platform {
namespace {

void ensureSodium()
{
    // The static initialiser runs once even when several threads arrive together; sodium_init
    // gives 1 when already initialised, so only a negative result is a failure.
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("[vantrel] libsodium could not be initialised\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

} // namespace

std::string randomHex(std::size_t bytes)
{
    ensureSodium();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex also writes a terminating null, hence the extra character: 16 bytes need 33,
    // and the resize below cuts that to 32.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.resize(bytes * 2);
    sodium_memzero(raw.data(), raw.size());
    return hex;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    ensureSodium();
    // sodium_memcmp takes one length for both texts, so differing sizes must be settled before it.
    if (a.size() != b.size())
        return false;
    if (a.empty())
        return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace vantrel::platform
