/*
 * Translates between the JSON text on the wire and the frame and blob header structs. Encoding
 * visits the frame variant and builds one JSON object with a `type` key. Decoding runs the other
 * way: the text is parsed strictly, checked to be an object, wrapped in a field reader and read
 * field by field as its `type` demands. The first fault met stops the decoding and comes back as
 * the failure text. Nothing is kept between calls, and the length prefix and size limits play no
 * part here.
 */
#include "duet/protocol.h"

#include <limits>

namespace vantrel::duet {
namespace {

// Goes into the error for an unknown `type`. It is plain text, so a frame added to decodeFields
// must be added here by hand, in step with the names tested there.
constexpr std::string_view kVariants = "`hello`, `signal`, `item`, `item_removed`, `clear`, `bye`";

// Strips nlohmann's "[json.exception.parse_error.101] " tag, keeping the description.
std::string readerMessage(const std::string& what)
{
    if (what.starts_with("[json.exception.")) {
        const std::size_t close = what.find("] ");
        if (close != std::string::npos)
            return what.substr(close + 2);
    }
    return what;
}

// Typed lookups by name in one JSON object. It keeps a reference, so the object must outlive the
// reader; both decoders keep the parsed object in a local until they return.
class Fields
{
public:
    explicit Fields(const Json& object) : m_object(object) {}

    // The pointer leads into the object and stays good while that object is unchanged. A key whose
    // value is null counts as present, so text() and the number readers then report a wrong type,
    // not a missing field.
    Result<const Json*> required(const char* name) const
    {
        const auto it = m_object.find(name);
        if (it == m_object.end())
            return fail(std::string("missing field `") + name + "`");
        return &*it;
    }

    Result<std::string> text(const char* name) const
    {
        auto value = required(name);
        if (!value)
            return fail(value.error());
        if (!(*value)->is_string())
            return fail(jsonTypeMismatch(**value, "a string"));
        return (*value)->get<std::string>();
    }

    // A missing key and an explicit null give the same empty optional; a value of another type is
    // still a failure, not an absence.
    Result<std::optional<std::string>> optionalText(const char* name) const
    {
        const auto it = m_object.find(name);
        if (it == m_object.end() || it->is_null())
            return std::optional<std::string>();
        if (!it->is_string())
            return fail(jsonTypeMismatch(*it, "a string"));
        return std::optional<std::string>(it->get<std::string>());
    }

    // Tells a wrong value from a wrong type. With a maximum of 4294967295, both 4294967296 and -1
    // are integers out of range and give a value mismatch, while 1.5 or "7" gives a type mismatch.
    Result<std::uint64_t> unsignedNumber(const char* name, std::uint64_t max,
                                         std::string_view typeName) const
    {
        auto value = required(name);
        if (!value)
            return fail(value.error());
        const Json& v = **value;
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > max)
                return fail(jsonValueMismatch(v, typeName));
            return v.get<std::uint64_t>();
        }
        if (v.is_number_integer()) // negative: nlohmann keeps non-negative integers unsigned
            return fail(jsonValueMismatch(v, typeName));
        return fail(jsonTypeMismatch(v, typeName));
    }

    Result<std::uint32_t> u32(const char* name) const
    {
        auto n = unsignedNumber(name, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!n)
            return fail(n.error());
        return static_cast<std::uint32_t>(*n);
    }

    Result<std::uint64_t> u64(const char* name) const
    {
        return unsignedNumber(name, std::numeric_limits<std::uint64_t>::max(), "u64");
    }

    // Copies the value whatever its type, so a `payload` of null is accepted; what fails is a
    // missing key.
    Result<Json> any(const char* name) const
    {
        auto value = required(name);
        if (!value)
            return fail(value.error());
        return **value;
    }

private:
    const Json& m_object;
};

Result<Json> parseObject(std::string_view json, std::string_view typeName)
{
    StrictParse parsed = parseJsonStrict(json);
    if (!parsed.error.empty())
        return fail(readerMessage(parsed.error));
    if (!parsed.value.is_object())
        return fail(jsonTypeMismatch(parsed.value, typeName));
    // A member of a local is not moved implicitly on return; without std::move the whole JSON tree
    // would be copied.
    return std::move(parsed.value);
}

// Unwraps each field read, returning the first failure from the enclosing function.
#define DUET_FIELD(var, expr)                                                                     \
    auto var = (expr);                                                                            \
    if (!var)                                                                                     \
        return fail(var.error());

// Fields are read in the order written here, so that order decides which fault is reported: a
// hello holding just `endpoint_id` fails with "missing field `display_name`". Keys that are not
// asked for go unnoticed, which is how unknown ones come to be ignored.
Result<Frame> decodeFields(const std::string& type, const Fields& f)
{
    if (type == "hello") {
        DUET_FIELD(endpointId, f.text("endpoint_id"));
        DUET_FIELD(displayName, f.text("display_name"));
        DUET_FIELD(revision, f.u32("revision"));
        DUET_FIELD(appVersion, f.text("app_version"));
        DUET_FIELD(inviteToken, f.optionalText("invite_token"));
        return Frame{Hello{*endpointId, *displayName, *revision, *appVersion, *inviteToken}};
    }
    if (type == "signal") {
        DUET_FIELD(payload, f.any("payload"));
        return Frame{Signal{std::move(*payload)}};
    }
    if (type == "item") {
        DUET_FIELD(itemId, f.text("item_id"));
        DUET_FIELD(senderSeq, f.u64("sender_seq"));
        DUET_FIELD(blobId, f.optionalText("blob_id"));
        DUET_FIELD(payload, f.any("payload"));
        return Frame{Item{*itemId, *senderSeq, *blobId, std::move(*payload)}};
    }
    if (type == "item_removed") {
        DUET_FIELD(itemId, f.text("item_id"));
        return Frame{ItemRemoved{*itemId}};
    }
    if (type == "clear")
        return Frame{Clear{}};
    if (type == "bye") {
        DUET_FIELD(reason, f.text("reason"));
        return Frame{Bye{*reason}};
    }
    return fail("unknown variant `" + type + "`, expected one of " + std::string(kVariants));
}

std::string quote(const std::string& text)
{
    // Going through JSON escapes quotes and line breaks, so a text from the peer can't break up
    // the rendered line.
    return toJsonText(Json(text));
}

} // namespace

Json encodeFrame(const Frame& frame)
{
    // std::visit needs an overload for each alternative of Frame, so a new frame type doesn't
    // compile until it is handled here and in describeFrame.
    struct Encoder
    {
        Json operator()(const Hello& h) const
        {
            Json out{{"type", "hello"},
                     {"endpoint_id", h.endpointId},
                     {"display_name", h.displayName},
                     {"revision", h.revision},
                     {"app_version", h.appVersion}};
            if (h.inviteToken)
                out["invite_token"] = *h.inviteToken;
            return out;
        }
        Json operator()(const Signal& s) const
        {
            return Json{{"type", "signal"}, {"payload", s.payload}};
        }
        Json operator()(const Item& i) const
        {
            Json out = Json::object();
            out["type"] = "item";
            out["item_id"] = i.itemId;
            out["sender_seq"] = i.senderSeq;
            // Written as null when there is no blob, unlike the hello's invite token, whose key is
            // left out. The decoder takes both forms as empty.
            out["blob_id"] = i.blobId ? Json(*i.blobId) : Json(nullptr);
            out["payload"] = i.payload;
            return out;
        }
        Json operator()(const ItemRemoved& r) const
        {
            return Json{{"type", "item_removed"}, {"item_id", r.itemId}};
        }
        // nlohmann reads a brace list of pairs that start with a string as an object, so even this
        // single pair gives {"type":"clear"} and not an array.
        Json operator()(const Clear&) const { return Json{{"type", "clear"}}; }
        Json operator()(const Bye& b) const { return Json{{"type", "bye"}, {"reason", b.reason}}; }
    };
    return std::visit(Encoder{}, frame);
}

Json encodeBlobHeader(const BlobHeader& header)
{
    return Json{{"blob_id", header.blobId}, {"item_id", header.itemId},
                {"mime", header.mime},      {"width", header.width},
                {"height", header.height},  {"byte_len", header.byteLen}};
}

Result<Frame> decodeFrame(std::string_view json)
{
    auto object = parseObject(json, "internally tagged enum Frame");
    if (!object)
        return fail(object.error());
    const Fields fields(*object);
    auto type = fields.required("type");
    if (!type)
        return fail(type.error());
    if (!(*type)->is_string())
        return fail(jsonTypeMismatch(**type, "variant identifier"));
    return decodeFields((*type)->get<std::string>(), fields);
}

Result<BlobHeader> decodeBlobHeader(std::string_view json)
{
    auto object = parseObject(json, "struct BlobHeader");
    if (!object)
        return fail(object.error());
    const Fields f(*object);
    DUET_FIELD(blobId, f.text("blob_id"));
    DUET_FIELD(itemId, f.text("item_id"));
    DUET_FIELD(mime, f.text("mime"));
    DUET_FIELD(width, f.u32("width"));
    DUET_FIELD(height, f.u32("height"));
    DUET_FIELD(byteLen, f.u32("byte_len"));
    return BlobHeader{*blobId, *itemId, *mime, *width, *height, *byteLen};
}

std::string describeFrame(const Frame& frame)
{
    // A Hello's invite token is a credential and is never rendered.
    struct Describer
    {
        std::string operator()(const Hello& h) const
        {
            return "Hello { endpoint_id: " + quote(h.endpointId) +
                   ", display_name: " + quote(h.displayName) +
                   ", revision: " + std::to_string(h.revision) +
                   ", app_version: " + quote(h.appVersion) + " }";
        }
        std::string operator()(const Signal& s) const
        {
            return "Signal { payload: " + toJsonText(s.payload) + " }";
        }
        std::string operator()(const Item& i) const
        {
            // A blob id whose text is null shows in quotes, an absent one without them.
            return "Item { item_id: " + quote(i.itemId) +
                   ", sender_seq: " + std::to_string(i.senderSeq) +
                   ", blob_id: " + (i.blobId ? quote(*i.blobId) : "null") +
                   ", payload: " + toJsonText(i.payload) + " }";
        }
        std::string operator()(const ItemRemoved& r) const
        {
            return "ItemRemoved { item_id: " + quote(r.itemId) + " }";
        }
        std::string operator()(const Clear&) const { return "Clear"; }
        std::string operator()(const Bye& b) const
        {
            return "Bye { reason: " + quote(b.reason) + " }";
        }
    };
    return std::visit(Describer{}, frame);
}

} // namespace vantrel::duet
