#pragma once

// The listing of the user's panel skins: one folder per skin below <app data>/panel/skins,
// each with skin.json and its images. Skins are data only: a folder holding a script or
// WebAssembly file, or a manifest with an executable key, is refused. Asset paths are kept only
// when they resolve to files inside the skin's own folder. Every problem is a fault in the
// reply; the listing itself never fails.

#include "core/json.h"
#include "core/result.h"

#include <filesystem>

namespace vantrel::panel {

// {dir, candidates, faults} for the skins folder below the application-data folder (created
// when missing), or the app_data_dir fault when that folder is unknown.
Json listSkins(const Result<std::filesystem::path>& appDataDir);

} // namespace vantrel::panel
