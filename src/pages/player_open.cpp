/*
 * Decides whether a text is an acceptable page bundle without building a document from it. The
 * JSON parser feeds its events to a reader that tracks the nesting depth and the latest top-level
 * key, and sets flags when a value arrives for one of the two wanted keys. The text passes only if
 * both the parse and those flags succeed, and the reply function turns that verdict into JSON.
 */
#include "pages/player_open.h"

#include <cstdint>
#include <string>

namespace vantrel::pages {
namespace {

// Follows the top-level object's own keys only; every deeper event is counted and dropped.
class EnvelopeReader
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return value(Kind::Other); }
    bool boolean(bool v) { return value(v ? Kind::True : Kind::Other); }
    bool number_integer(number_integer_t) { return value(Kind::Other); }
    bool number_unsigned(number_unsigned_t) { return value(Kind::Other); }
    bool number_float(number_float_t, const string_t&) { return value(Kind::Other); }
    bool string(string_t&) { return value(Kind::Other); }
    bool binary(binary_t&) { return value(Kind::Other); }

    bool start_object(std::size_t)
    {
        // Depth 0 means nothing is open yet, so an object inside a root array does not count as
        // the root.
        if (m_depth == 0)
            m_rootIsObject = true;
        return open();
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }

    bool key(string_t& k)
    {
        if (m_depth == 1)
            m_key = k == "vantrelExport" ? Key::Export : k == "pageJson" ? Key::Page : Key::Other;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        m_failed = true;
        return false;
    }

    bool valid() const { return !m_failed && m_rootIsObject && m_exportTrue && m_hasPage; }

private:
    enum class Kind { True, Other };
    enum class Key { None, Export, Page, Other };

    // A value (scalar, or the start of a container) at the top level's key.
    void member(Kind kind)
    {
        // In {"a":{"pageJson":1}} the inner value arrives at depth 2 and is ignored, so a nested
        // key cannot satisfy the check.
        if (m_depth != 1)
            return;
        // Assigned on each occurrence, so true followed by a repeated key with false ends as
        // false. For the page key presence is enough, and even null counts.
        if (m_key == Key::Export)
            m_exportTrue = kind == Kind::True;
        else if (m_key == Key::Page)
            m_hasPage = true;
    }

    bool value(Kind kind)
    {
        member(kind);
        return true;
    }
    bool open()
    {
        // The container is itself the value of the key that holds it, so this must run before the
        // depth goes up; afterwards member would see depth 2 and drop it.
        member(Kind::Other);
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    std::uint64_t m_depth = 0;
    Key m_key = Key::None;
    bool m_rootIsObject = false;
    bool m_exportTrue = false;
    bool m_hasPage = false;
    bool m_failed = false;
};

} // namespace

Envelope checkEnvelope(std::string_view text)
{
    if (text.size() > kMaxBundleBytes)
        return {};
    EnvelopeReader reader;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const std::exception&) {
        parsed = false;
    }
    return {parsed && reader.valid()};
}

Json playerOpenReply(std::string_view bundleJson)
{
    if (!checkEnvelope(bundleJson).valid)
        return Json{{"ok", false}, {"error", "Not a valid .vantrelx file."}, {"code", "parse"}};
    return Json{{"ok", true}, {"mode", "import"}};
}

} // namespace vantrel::pages
