#pragma once

// The listing of the user's widget plug-ins: one package folder per plug-in below
// <app data>/panel/widgets, each with a package.json naming its module file. The manifest is
// checked (name prefix, module type, contract version 1, a module path that stays inside the
// package); the module itself is imported and checked again by the user interface. Every
// problem is a fault in the reply; the listing itself never fails.

#include "core/json.h"
#include "core/result.h"

#include <filesystem>

namespace vantrel::panel {

// {dir, candidates, faults} for the widgets folder below the application-data folder (created
// when missing), or the app_data_dir fault when that folder is unknown.
Json listWidgetPlugins(const Result<std::filesystem::path>& appDataDir);

} // namespace vantrel::panel
