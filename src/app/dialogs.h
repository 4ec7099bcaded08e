#pragma once

// The open and save dialogs the UI asks for. Each returned path is granted to the file
// service, so the page can read or write what the user picked.

#include "core/json.h"
#include "core/result.h"

#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

class Host;

struct DialogFilter
{
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions
{
    std::optional<std::string> title;
    std::optional<std::string> defaultPath;
    std::vector<DialogFilter> filters;
    std::vector<std::string> properties; // open dialog only
};

// Reads the `options` object; the error is the reader's message (missing field, wrong type).
Result<DialogOptions> readDialogOptions(const Json& options, bool withProperties);

// Leading dots dropped, a bare "*" dropped, filters left empty dropped.
std::vector<DialogFilter> convertFilters(const std::vector<DialogFilter>& filters);

Result<void> registerDialogCommands(Host& host);

} // namespace vantrel::app
