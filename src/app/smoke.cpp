#include "app/smoke.h"

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace vantrel::app::smoke {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kHarnessPages{{
    {"ipc", "smoke/ipc-harness.html"},
    {"tunable", "smoke/tunable-harness.html"},
    {"renderer", "smoke/renderer-harness.html"},
    {"persistence", "smoke/persistence-harness.html"},
    {"plugin-loader", "smoke/plugin-loader-harness.html"},
    {"phone-slice-ipc", "smoke/phone-slice-ipc-harness.html"},
}};

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string trim(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(begin, end - begin + 1);
}

} // namespace

bool active()
{
    return !env("VANTREL_VEDAVED_SMOKE").empty();
}

std::optional<std::string> kind()
{
    std::string value = trim(env("VANTREL_VEDAVED_SMOKE"));
    if (value.empty())
        return std::nullopt;
    return value;
}

std::string query()
{
    return env("VANTREL_SMOKE_QUERY");
}

std::optional<std::string> harnessPage(const std::string& kind)
{
    for (const auto& [name, page] : kHarnessPages) {
        if (name == kind)
            return std::string(page);
    }
    return std::nullopt;
}

std::optional<std::string> headlessMethod(const std::string& kind)
{
    if (kind == "adb")
        return "vedaved-adb-smoke";
    if (kind == "serial")
        return "vedaved-serial-smoke";
    return std::nullopt;
}

bool runsWithoutSidecar(const std::string& kind)
{
    return kind == "persistence" || kind == "renderer";
}

int watchdogTimeoutMs(const std::string& kind)
{
    return kind == "phone-slice-ipc" ? 45000 : 30000;
}

} // namespace vantrel::app::smoke
