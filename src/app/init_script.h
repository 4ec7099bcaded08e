#pragma once

// The start-up script that gives the main page its globals before any page script runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::app {

struct InitScriptValues
{
    std::uint16_t syncPort = 0;
    std::string syncToken;
    std::uint16_t sidecarPort = 0;
    std::string basePath;
    std::string artPath;
    std::optional<std::string> appDataPath;
    std::optional<std::string> smokeSearch; // "?<query>" in a smoke run with a query
};

inline constexpr const char* kPathSeparator = "/";

// Backslashes doubled, double quotes escaped, line feeds as \n, carriage returns removed.
std::string jsStringEscape(std::string_view text);

// One assignment per line, in a fixed order.
std::string buildInitScript(const InitScriptValues& values);

// The script as injected: it runs only in a document on the app's own origin, so the token
// never reaches another page even if one were loaded into the view.
std::string guardForAppOrigin(const std::string& script);

} // namespace vantrel::app
