#include "files/sync_request.h"

#include "core/text.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

namespace vantrel::files {
namespace {

constexpr std::size_t kFieldCount = 15;

// Every field of a request, in the order the reader takes them, with where each goes.
std::array<std::pair<std::string_view, std::optional<std::string>*>, kFieldCount>
requestFields(SyncRequest& request, std::optional<std::string>& op)
{
    return {{
        {"op", &op},
        {"path", &request.path},
        {"dir", &request.dir},
        {"data", &request.data},
        {"encoding", &request.encoding},
        {"src", &request.src},
        {"dest", &request.dest},
        {"old", &request.old},
        {"new", &request.newPath},
        {"text", &request.text},
        {"html", &request.html},
        {"png", &request.png},
        {"vantrel", &request.vantrel},
        {"links", &request.links},
        {"paths", &request.paths},
    }};
}

// The field a key names, or none for keys the service ignores.
std::optional<std::string>* fieldFor(SyncRequest& request, std::string_view key,
                                     std::optional<std::string>& op)
{
    for (const auto& [name, target] : requestFields(request, op)) {
        if (name == key)
            return target;
    }
    return nullptr;
}

constexpr int kNoField = -1;

// Text between escapes: no control characters, well-formed UTF-8.
bool plainText(std::string_view run)
{
    bool ascii = true;
    for (const char c : run) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20)
            return false;
        ascii = ascii && byte < 0x80;
    }
    return ascii || core::isValidUtf8(run);
}

// The four hex digits at `at`, or -1.
long hex4(std::string_view raw, std::size_t at)
{
    if (at + 4 > raw.size())
        return -1;
    long value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int digit = core::hexDigitValue(raw[at + k]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

void appendUtf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text between a string's quotes, decoded into `out` when given. False for whatever the
// JSON reader refuses: a control character, an unknown escape, a \u without four hex digits or
// with half a surrogate pair, malformed UTF-8.
bool decodeString(std::string_view raw, std::string* out)
{
    std::size_t i = 0;
    if (out) {
        out->clear();
        out->reserve(raw.size()); // escapes only shorten the text
    }
    for (;;) {
        // A backslash never sits inside a UTF-8 sequence, so runs split at one check whole.
        const std::size_t escape = std::min(raw.find('\\', i), raw.size());
        const std::string_view run = raw.substr(i, escape - i);
        if (!plainText(run))
            return false;
        if (out)
            out->append(run);
        if (escape == raw.size())
            return true;
        if (escape + 1 == raw.size())
            return false;
        i = escape + 2;
        char simple = 0;
        switch (raw[escape + 1]) {
        case '"':
            simple = '"';
            break;
        case '\\':
            simple = '\\';
            break;
        case '/':
            simple = '/';
            break;
        case 'b':
            simple = '\b';
            break;
        case 'f':
            simple = '\f';
            break;
        case 'n':
            simple = '\n';
            break;
        case 'r':
            simple = '\r';
            break;
        case 't':
            simple = '\t';
            break;
        case 'u': {
            long cp = hex4(raw, i);
            if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF))
                return false;
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (raw.substr(i, 2) != "\\u")
                    return false;
                const long low = hex4(raw, i + 2);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                i += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out)
                appendUtf8(*out, static_cast<unsigned long>(cp));
            continue;
        }
        default:
            return false;
        }
        if (out)
            *out += simple;
    }
}

// The closing quote of the string whose opening quote is at `open`, or npos.
std::size_t stringEnd(std::string_view body, std::size_t open)
{
    std::size_t from = open + 1;
    for (;;) {
        const std::size_t quote = body.find('"', from);
        if (quote == std::string_view::npos)
            return quote;
        std::size_t backslashes = 0;
        while (quote - backslashes > open + 1 && body[quote - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return quote;
        from = quote + 1;
    }
}

// The request's fields as a document reader's events arrive: strings of the top object's own
// keys are taken over (moved out of the reader's buffer, never copied), anything else at that
// level is remembered for the message, deeper values are only looked at for duplicate keys.
class RequestEvents
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit RequestEvents(SyncRequest& request) : m_fields(requestFields(request, m_op)) {}

    bool null() { return value(nullptr, Json(nullptr)); }
    bool boolean(bool b) { return value(nullptr, Json(b)); }
    bool number_integer(number_integer_t n) { return value(nullptr, Json(n)); }
    bool number_unsigned(number_unsigned_t n) { return value(nullptr, Json(n)); }
    bool number_float(number_float_t x, const string_t&) { return value(nullptr, Json(x)); }
    bool string(string_t& s) { return value(&s, Json()); }
    bool binary(binary_t&) { return value(nullptr, Json(Json::value_t::binary)); }

    bool start_object(std::size_t)
    {
        value(nullptr, Json::object());
        ++m_depth;
        m_keys.emplace_back();
        return true;
    }
    bool end_object()
    {
        --m_depth;
        m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        value(nullptr, Json::array());
        ++m_depth;
        return true;
    }
    bool end_array()
    {
        --m_depth;
        return true;
    }
    bool key(string_t& key)
    {
        if (m_depth == 1) {
            m_field = kNoField;
            for (std::size_t k = 0; k < m_fields.size(); ++k) {
                if (m_fields[k].first == key)
                    m_field = static_cast<int>(k);
            }
        }
        if (!m_keys.back().insert(key).second && m_duplicate.empty())
            m_duplicate = key;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception& e)
    {
        m_error = e.what();
        return false;
    }

    // After the whole text was read, in the order a document reader reports faults.
    Result<std::string> finish()
    {
        if (!m_error.empty())
            return fail(m_error);
        if (!m_duplicate.empty())
            return fail("duplicate field `" + m_duplicate + "`");
        if (m_topLevel)
            return fail(jsonTypeMismatch(*m_topLevel, "struct SyncRequest"));
        for (const std::optional<Json>& mismatch : m_mismatches) {
            if (mismatch)
                return fail(jsonTypeMismatch(*mismatch, "a string"));
        }
        if (!m_op)
            return fail("missing field `op`");
        return std::move(*m_op);
    }

private:
    // A value starts: a string of one of the request's fields is taken, any other value there
    // noted. `other` is a value of the same type, for the message.
    bool value(string_t* text, Json other)
    {
        if (m_depth == 0) {
            if (!other.is_object())
                m_topLevel = text ? Json(*text) : std::move(other);
            return true;
        }
        if (m_depth != 1 || m_field == kNoField)
            return true;
        const auto field = static_cast<std::size_t>(m_field);
        m_field = kNoField;
        if (text)
            *m_fields[field].second = std::move(*text);
        else if (!other.is_null() || field == 0) // null counts as absent, except for `op`
            m_mismatches[field] = std::move(other);
        return true;
    }

    std::optional<std::string> m_op;
    std::array<std::pair<std::string_view, std::optional<std::string>*>, kFieldCount> m_fields;
    std::array<std::optional<Json>, kFieldCount> m_mismatches;
    int m_depth = 0;
    int m_field = kNoField;
    std::vector<std::set<std::string>> m_keys; // per open object
    std::string m_duplicate;
    std::string m_error;
    std::optional<Json> m_topLevel;
};

} // namespace

bool parseFlatSyncRequest(std::string_view body, SyncRequest& request)
{
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < body.size() &&
               (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r'))
            ++i;
    };
    // The raw text of the string whose opening quote `i` is on; `i` moves past its end.
    auto rawString = [&](std::string_view& out) {
        const std::size_t end = stringEnd(body, i);
        if (end == std::string_view::npos)
            return false;
        out = body.substr(i + 1, end - i - 1);
        i = end + 1;
        return true;
    };

    std::optional<std::string> op;
    std::string_view keys[16];
    std::size_t keyCount = 0;
    skipSpace();
    if (i == body.size() || body[i] != '{')
        return false;
    ++i;
    for (;;) {
        skipSpace();
        std::string_view key;
        // Keys with escapes are left to the full reader, so equal keys are equal texts here.
        if (i == body.size() || body[i] != '"' || !rawString(key) ||
            key.find('\\') != std::string_view::npos || !plainText(key))
            return false;
        for (std::size_t k = 0; k < keyCount; ++k) {
            if (keys[k] == key)
                return false;
        }
        if (keyCount == std::size(keys))
            return false;
        keys[keyCount++] = key;
        skipSpace();
        if (i == body.size() || body[i] != ':')
            return false;
        ++i;
        skipSpace();
        std::optional<std::string>* target = fieldFor(request, key, op);
        if (i < body.size() && body[i] == '"') {
            std::string_view raw;
            if (!rawString(raw) || !decodeString(raw, target ? &target->emplace() : nullptr))
                return false;
        } else if (body.substr(i, 4) == "null" && target != &op) {
            i += 4;
        } else {
            return false;
        }
        skipSpace();
        if (i == body.size())
            return false;
        if (body[i] == '}')
            break;
        if (body[i] != ',')
            return false;
        ++i;
    }
    ++i;
    skipSpace();
    if (i != body.size() || !op)
        return false;
    request.op = std::move(*op);
    return true;
}

Result<SyncRequest> parseSyncRequest(std::string_view body)
{
    if (SyncRequest flat; parseFlatSyncRequest(body, flat))
        return flat;
    return parseSyncRequestDocument(body);
}

Result<SyncRequest> readSyncRequestBody(std::string body)
{
    if (!core::isValidUtf8(body))
        body = core::sanitizeUtf8(body);
    return parseSyncRequest(body);
}

Result<SyncRequest> parseSyncRequestDocument(std::string_view body)
{
    if (std::string refusal = jsonNestingError(body); !refusal.empty())
        return fail(std::move(refusal));
    SyncRequest request;
    RequestEvents events(request);
    try {
        Json::sax_parse(body.begin(), body.end(), &events);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
    auto op = events.finish();
    if (!op)
        return fail(op.error());
    request.op = std::move(*op);
    return request;
}

Result<void> SyncOps::add(std::string name, SyncOp op)
{
    if (m_ops.count(name))
        return fail("file-service operation registered twice: " + name);
    m_ops.emplace(std::move(name), std::move(op));
    return {};
}

Json SyncOps::run(const SyncRequest& request) const
{
    const auto it = m_ops.find(request.op);
    if (it == m_ops.end())
        return syncError("unknown op: " + request.op);
    return it->second(request);
}

} // namespace vantrel::files
