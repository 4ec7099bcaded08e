/*
 * Turns the value a script left in a page into JSON text by walking the QVariant recursively:
 * lists and maps are rebuilt element by element, and each number goes through one rule based on
 * double.
 */
#include "windows/embed_script.h"

#include "core/json.h"

#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace vantrel::windows {
namespace {

// Beyond 2^53 a double no longer counts whole numbers exactly; the page writes them as such.
constexpr double kExactIntegers = 9007199254740992.0;

Json numberJson(double n)
{
    if (!std::isfinite(n))
        return nullptr; // as JSON.stringify writes NaN and the infinities
    // A 3.0 from the page becomes the integer 3, while 2.5 stays a double; the size test also
    // keeps the cast within the range of int64.
    if (n == std::trunc(n) && std::abs(n) <= kExactIntegers)
        return static_cast<std::int64_t>(n); // also turns -0 into 0
    return n;
}

Json toJson(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return numberJson(value.toDouble());
    case QMetaType::QVariantList: {
        Json out = Json::array();
        for (const QVariant& item : value.toList())
            out.push_back(toJson(item));
        return out;
    }
    case QMetaType::QVariantMap: {
        Json out = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            out[it.key().toStdString()] = toJson(it.value());
        return out;
    }
    default:
        break;
    }
    // Strings land here, as do other types Qt can turn into text; a value without such a
    // conversion becomes null.
    if (value.canConvert<QString>())
        return value.toString().toStdString();
    return nullptr;
}

} // namespace

std::string scriptResultJson(const QVariant& value)
{
    return toJsonText(toJson(value));
}

} // namespace vantrel::windows
