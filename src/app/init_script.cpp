/*
 * Builds the JavaScript that sets the main page's globals. buildInitScript writes one line per
 * value through stringLine or numberLine, and string values pass through jsStringEscape on the
 * way. guardForAppOrigin then wraps the finished text in a check of frame, scheme and host.
 */
#include "app/init_script.h"

#include "core/utf8.h"
#include "platform/platform_name.h"

namespace vantrel::app {
namespace {

// The value is made valid UTF-8 first and escaped second, so a"b is written as "a\"b" with the
// quote still inside the literal.
std::string stringLine(const char* global, std::string_view value)
{
    return std::string("window.") + global + " = \"" + jsStringEscape(core::sanitizeUtf8(value)) +
           "\";\n";
}

std::string numberLine(const char* global, unsigned value)
{
    return std::string("window.") + global + " = " + std::to_string(value) + ";\n";
}

} // namespace

std::string jsStringEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    // Working byte by byte leaves multi-byte UTF-8 intact, as its bytes never equal these ASCII
    // cases. CR LF comes out as a single \n.
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string buildInitScript(const InitScriptValues& v)
{
    std::string script;
    script += numberLine("__VANTREL_SYNC_PORT__", v.syncPort);
    script += stringLine("__VANTREL_SYNC_TOKEN__", v.syncToken);
    script += numberLine("__VANTREL_SIDECAR_PORT__", v.sidecarPort);
    script += stringLine("__VANTREL_PATH_SEP__", kPathSeparator);
    script += stringLine("__VANTREL_PLATFORM__", platform::kPlatformName);
    script += stringLine("__VANTREL_BASE_PATH__", v.basePath);
    script += stringLine("__VANTREL_ART_PATH__", v.artPath);
    // A missing folder still defines its global, as an empty string, whereas a missing smokeSearch
    // leaves its global undefined.
    script += stringLine("__VANTREL_APP_DATA_PATH__", v.appDataPath.value_or(""));
    if (v.smokeSearch)
        script += stringLine("__VANTREL_SMOKE_SEARCH__", *v.smokeSearch);
    return script;
}

std::string guardForAppOrigin(const std::string& script)
{
    return "if (window.top === window && window.location.protocol === 'vantrel:' &&\n"
           "    window.location.host === 'app') {\n" +
           script + "}\n";
}

} // namespace vantrel::app
