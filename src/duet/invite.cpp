/*
 * Turns an address record and token into base32 text and back. Writing goes from JSON to bytes to
 * symbols; reading first cleans the pasted text, then decodes it, parses the JSON and extracts the
 * address and the token. Each reading step returns on failure, so later ones work on input the
 * earlier ones accepted.
 */
#include "duet/invite.h"

#include "core/json.h"
#include "duet/unicode_text.h"

namespace vantrel::duet {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int symbolValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

// The symbols of an invite with white space and hyphens dropped and letters upper-cased;
// nothing when something else than an ASCII character remains.
std::optional<std::string> cleanInvite(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // There is no increment here: nextCodePoint moves i past what it reads.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = nextCodePoint(text, i);
        if (!c)
            return std::nullopt;
        if (isUnicodeWhiteSpace(*c) || *c == '-')
            continue;
        if (*c >= 0x80)
            return std::nullopt; // no base32 symbol, whatever its upper case
        out.push_back(*c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A')
                                             : static_cast<char>(*c));
    }
    return out;
}

} // namespace

std::string base32Encode(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : bytes) {
        // At most 4 bits wait from the previous byte, so 12 are pending at the peak; older bits
        // shifted out of the top were already emitted.
        buffer = buffer << 8 | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kAlphabet[buffer >> bits & 0x1f]);
        }
    }
    // Pads the last symbol with zero bits on the right. The byte 0xFF gives 31, then its last
    // three bits 111 become 11100 = 28, so the text is "74".
    if (bits > 0)
        out.push_back(kAlphabet[buffer << (5 - bits) & 0x1f]);
    return out;
}

std::optional<std::vector<std::uint8_t>> base32Decode(std::string_view text)
{
    // Symbols left over after whole groups of eight: 2, 4, 5 or 7 end a byte exactly.
    const std::size_t tail = text.size() % 8;
    // One symbol holds only 5 bits, less than a byte; 3 and 6 symbols hold 15 and 30 bits, where
    // the last symbol would add no byte.
    if (tail == 1 || tail == 3 || tail == 6)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = symbolValue(c);
        if (value < 0)
            return std::nullopt;
        buffer = buffer << 5 | static_cast<std::uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits & 0xff));
        }
    }
    // "74" leaves the two bits 00 and passes; "75" leaves 01 and is refused, so two texts cannot
    // decode to the same bytes.
    if ((buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt; // the unused low bits of the last symbol must be zero
    return out;
}

std::string makeInviteText(const EndpointAddr& addr, const std::string& token)
{
    Json json = toJson(addr);
    json["token"] = token;
    const std::string text = toJsonText(json);
    return base32Encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Result<Invite> readInvite(std::string_view text)
{
    const auto cleaned = cleanInvite(text);
    if (!cleaned)
        return fail(std::string(kNotAnInvite));
    // Empty text decodes to no bytes and is left for the JSON parser to judge.
    const auto bytes = base32Decode(*cleaned);
    if (!bytes)
        return fail(std::string(kNotAnInvite));
    const std::string_view json(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    StrictParse parsed = parseJsonStrict(json);
    if (!parsed.error.empty())
        return fail("Invite is not readable: " + parsed.error);
    auto addr = endpointAddrFromJson(parsed.value);
    if (!addr)
        return fail("Invite is not readable: " + addr.error());
    Invite invite{std::move(*addr), std::nullopt};
    if (parsed.value.is_object()) {
        const auto token = parsed.value.find("token");
        // A token that is not a string is treated like an absent one; the address still counts.
        if (token != parsed.value.end() && token->is_string())
            invite.token = token->get<std::string>();
    }
    return invite;
}

} // namespace vantrel::duet
