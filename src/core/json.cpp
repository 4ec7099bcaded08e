#include "core/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#if defined(__SSE2__) && !defined(VANTREL_JSON_PORTABLE)
#include <emmintrin.h>
#endif

namespace vantrel {
namespace {

std::string describe(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
        return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

} // namespace

std::string jsonTypeMismatch(const Json& value, std::string_view expected)
{
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string jsonValueMismatch(const Json& value, std::string_view expected)
{
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

namespace {

// ---- compact JSON text ----------------------------------------------------------------------
//
// The text is nlohmann's compact dump with the replace handler, byte for byte (the tests hold
// it to that), written without nlohmann's byte-by-byte pass over strings. A string goes sixteen
// bytes at a time: a block with nothing to escape is copied whole, and the UTF-8 of the
// characters from 0x80 up is checked as they come. A string that is not well-formed UTF-8 is
// written by nlohmann after all, so that its replacement characters fall exactly where nlohmann
// puts them. Integers, booleans and null are written as nlohmann writes them, floating-point
// numbers by nlohmann's own Grisu2, binary values by nlohmann.

constexpr std::size_t kBlock = 16;

// Per byte of a block, bit i for byte i: which need escaping (quote, backslash, below 0x20),
// and which are from 0x80 up.
struct BlockBytes
{
    unsigned escaped;
    unsigned high;
};

// SSE2 where the target has it (every x86-64); elsewhere, or with VANTREL_JSON_PORTABLE defined
// (how that path is tested on x86), eight bytes at a time in a 64-bit word.
#if defined(__SSE2__) && !defined(VANTREL_JSON_PORTABLE)

inline BlockBytes classify(const char* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return {unsigned(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash)))),
            unsigned(_mm_movemask_epi8(v))};
}

#else

// No carry crosses from one byte of the word to the next.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Bit 7 of each byte that is zero in `word`, and no other bit.
constexpr std::uint64_t zeroBytes(std::uint64_t word)
{
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Bit 7 of byte i to bit i.
constexpr unsigned gatherBits(std::uint64_t bits)
{
    return unsigned(((bits >> 7) * 0x0102040810204080ull) >> 56);
}

inline BlockBytes classify8(const char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    const std::uint64_t control = ~(((word & kLow7) + kOnes * (0x80 - 0x20)) | word) & kHigh;
    const std::uint64_t escaped =
        control | zeroBytes(word ^ (kOnes * '"')) | zeroBytes(word ^ (kOnes * '\\'));
    return {gatherBits(escaped), gatherBits(word & kHigh)};
}

inline BlockBytes classify(const char* p)
{
    const BlockBytes low = classify8(p);
    const BlockBytes high = classify8(p + 8);
    return {low.escaped | high.escaped << 8, low.high | high.high << 8};
}

#endif

// Length of the well-formed UTF-8 character that starts with the byte `p` points at (0x80 or
// above), or 0 when none does (Unicode's table 3-7: no overlong forms, no surrogates, nothing
// past U+10FFFF, nothing cut short).
inline std::size_t utf8Length(const char* p, const char* end)
{
    const auto at = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const auto in = [](unsigned char c, unsigned char low, unsigned char high) {
        return c >= low && c <= high;
    };
    const std::size_t left = std::size_t(end - p);
    const unsigned char lead = at(0);
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && in(at(1), 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return left >= 3 && in(at(1), low, high) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && in(at(1), low, high) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

// What nlohmann writes for each ASCII byte that needs escaping: the two-character escapes JSON
// has, else \u00xx in lower-case hex. Eight bytes each, so that one store writes any of them.
struct Escape
{
    char text[8];
    std::size_t size;
};

constexpr std::array<Escape, 128> makeEscapes()
{
    std::array<Escape, 128> table{};
    constexpr char hex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c)
        table[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]}, 6};
    table['\b'] = {{'\\', 'b'}, 2};
    table['\t'] = {{'\\', 't'}, 2};
    table['\n'] = {{'\\', 'n'}, 2};
    table['\f'] = {{'\\', 'f'}, 2};
    table['\r'] = {{'\\', 'r'}, 2};
    table['"'] = {{'\\', '"'}, 2};
    table['\\'] = {{'\\', '\\'}, 2};
    return table;
}
constexpr auto kEscapes = makeEscapes();

// A byte that is copied as it is, with nothing to check.
constexpr bool isPlain(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// Room a block may need past where its text starts: every byte escaped at the longest, and the
// stores of whole blocks and escapes running past what they keep.
constexpr std::size_t kBlockRoom = kBlock * 6 + kBlock + sizeof(Escape::text);

// Appends `s` quoted and escaped; false, with `out` as it was, when `s` is not well-formed
// UTF-8. The text is put together in a small buffer and appended from there a few kilobytes at
// a time, to storage reserved once for the common case (every byte copied, a few escapes).
// Never inlined: the buffer stays out of the frames of the recursive writer.
[[gnu::noinline]] bool appendQuotedBlocks(std::string& out, std::string_view s)
{
    const std::size_t start = out.size();
    out.reserve(start + 2 + s.size() + s.size() / 8);

    constexpr std::size_t kBufferSize = 8192;
    char buffer[kBufferSize + kBlockRoom];
    char* dst = buffer;
    *dst++ = '"';

    const char* p = s.data();
    const char* const end = p + s.size();
    const char* checked = p; // UTF-8 checked up to here, which may be past the block's start
    // Stores copy a block from any byte in it on, so a block is read from a copy padded with
    // bytes that need nothing once fewer than two blocks are left.
    char padded[2 * kBlock];
    while (p < end) {
        if (dst >= buffer + kBufferSize) {
            out.append(buffer, std::size_t(dst - buffer));
            dst = buffer;
        }
        const std::size_t left = std::size_t(end - p);
        const char* block = p;
        if (left < 2 * kBlock) {
            std::memset(padded, 'a', sizeof padded);
            std::memcpy(padded, p, left);
            block = padded;
        }
        const std::size_t size = std::min(left, kBlock);
        const BlockBytes bytes = classify(block);

        // Each character that starts in this block must be well-formed; what it holds passes
        // through unchanged.
        unsigned leads = bytes.high;
        if (checked > p)
            leads &= ~0u << (checked - p);
        while (leads != 0) {
            const auto at = unsigned(std::countr_zero(leads));
            const std::size_t length = utf8Length(p + at, end);
            if (length == 0) {
                out.resize(start);
                return false;
            }
            checked = p + at + length;
            leads &= ~0u << (at + length);
        }

        unsigned escaped = bytes.escaped;
        std::memcpy(dst, block, kBlock);
        std::size_t from = 0; // bytes of the block before this one are written
        while (escaped != 0) {
            const auto at = std::size_t(std::countr_zero(escaped));
            escaped &= escaped - 1;
            std::memcpy(dst, block + from, kBlock);
            dst += at - from;
            const Escape& escape = kEscapes[static_cast<unsigned char>(block[at])];
            std::memcpy(dst, escape.text, sizeof escape.text);
            dst += escape.size;
            from = at + 1;
        }
        if (from > 0)
            std::memcpy(dst, block + from, kBlock);
        dst += size - from;
        p += size;
    }
    *dst++ = '"';
    out.append(buffer, std::size_t(dst - buffer));
    return true;
}

// The floating-point case below follows nlohmann's serializer for IEEE doubles.
static_assert(std::is_same_v<Json::number_float_t, double> &&
              std::numeric_limits<double>::is_iec559);

bool appendQuoted(std::string& out, std::string_view s)
{
    // Short strings (keys, names, ids) most often need nothing; they are worth a quick look
    // before the block machinery is set up.
    if (s.size() < 2 * kBlock && std::all_of(s.begin(), s.end(), isPlain)) {
        out.reserve(out.size() + s.size() + 2);
        out += '"';
        out.append(s);
        out += '"';
        return true;
    }
    return appendQuotedBlocks(out, s);
}

class TextWriter
{
public:
    explicit TextWriter(std::string& out) : m_out(out) {}

    void write(const Json& value)
    {
        switch (value.type()) {
        case Json::value_t::object: {
            const auto& object = value.get_ref<const Json::object_t&>();
            if (object.empty()) {
                m_out += "{}";
                return;
            }
            m_out += '{';
            bool first = true;
            for (const auto& [key, member] : object) {
                if (!first)
                    m_out += ',';
                first = false;
                if (!appendQuoted(m_out, key))
                    nlohmannWrite(Json(key));
                m_out += ':';
                write(member);
            }
            m_out += '}';
            return;
        }
        case Json::value_t::array: {
            const auto& array = value.get_ref<const Json::array_t&>();
            if (array.empty()) {
                m_out += "[]";
                return;
            }
            m_out += '[';
            bool first = true;
            for (const Json& element : array) {
                if (!first)
                    m_out += ',';
                first = false;
                write(element);
            }
            m_out += ']';
            return;
        }
        case Json::value_t::string:
            if (!appendQuoted(m_out, value.get_ref<const Json::string_t&>()))
                nlohmannWrite(value);
            return;
        case Json::value_t::boolean:
            m_out += *value.get_ptr<const Json::boolean_t*>() ? "true" : "false";
            return;
        case Json::value_t::null:
            m_out += "null";
            return;
        // Integers are plain decimal, as nlohmann writes them.
        case Json::value_t::number_integer:
            appendDecimal(*value.get_ptr<const Json::number_integer_t*>());
            return;
        case Json::value_t::number_unsigned:
            appendDecimal(*value.get_ptr<const Json::number_unsigned_t*>());
            return;
        // The shortest form that reads back the same, by nlohmann's own Grisu2 on a buffer of
        // the size its serializer uses; null when not finite.
        case Json::value_t::number_float: {
            const double number = *value.get_ptr<const Json::number_float_t*>();
            if (!std::isfinite(number)) {
                m_out += "null";
                return;
            }
            char digits[64];
            const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, number);
            m_out.append(digits, std::size_t(end - digits));
            return;
        }
        default: // binary, discarded
            nlohmannWrite(value);
            return;
        }
    }

private:
    template <typename Integer>
    void appendDecimal(Integer number)
    {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, number);
        m_out.append(digits, std::size_t(written.ptr - digits));
    }

    using Serializer = nlohmann::detail::serializer<Json>;

    // One serializer for the whole text, made when first needed; it appends to `m_out` as it
    // goes, keeping nothing back.
    void nlohmannWrite(const Json& value)
    {
        if (!m_serializer)
            m_serializer.emplace(nlohmann::detail::output_adapter<char, std::string>(m_out), ' ',
                                 Json::error_handler_t::replace);
        m_serializer->dump(value, false, false, 0);
    }

    std::string& m_out;
    std::optional<Serializer> m_serializer;
};

} // namespace

std::string toJsonText(const Json& value)
{
    std::string out;
    TextWriter(out).write(value);
    return out;
}

std::string jsonNestingError(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character, a quote included, is part of the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return "nesting deeper than " + std::to_string(limit) + " levels";
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return {};
}

StrictParse parseJsonStrict(std::string_view text)
{
    StrictParse result;
    if (result.error = jsonNestingError(text); !result.error.empty())
        return result;
    std::vector<std::set<std::string>> keysPerObject;
    std::string duplicate;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            keysPerObject.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            keysPerObject.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!keysPerObject.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default:
            break;
        }
        return true;
    };
    try {
        result.value = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& e) {
        // Syntax errors, and numbers the reader cannot hold (out_of_range for 1e999).
        result.value = nullptr;
        result.error = e.what();
        return result;
    }
    if (!duplicate.empty())
        result.error = "duplicate field `" + duplicate + "`";
    return result;
}

Result<Json> parseJson(std::string_view text)
{
    if (std::string refusal = jsonNestingError(text); !refusal.empty())
        return fail(std::move(refusal));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

} // namespace vantrel
