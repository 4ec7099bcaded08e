#pragma once

// The main window's remembered geometry (window-state.json in the application-data folder), and
// the rule that restores it only onto a monitor that is present.

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app::window_state {

inline constexpr const char* kFileName = "window-state.json";
inline constexpr int kDefaultWidth = 1400;
inline constexpr int kDefaultHeight = 900;
inline constexpr double kMinOverlap = 80.0;

struct Rect
{
    double x = 0, y = 0, width = 0, height = 0;
};

struct WindowState
{
    Rect bounds;
    bool maximized = false;
    bool fullscreen = false;
};

// All three keys and all four bounds keys are required; unknown keys are ignored; a key given
// twice is an error.
Result<WindowState> parse(std::string_view json);

// Finite, at least 1 by 1, and overlapping one of the monitors (logical pixels) by at least 80
// pixels both ways.
bool fitsMonitors(const Rect& bounds, const std::vector<Rect>& monitors);

struct Restore
{
    std::optional<Rect> bounds; // none: default size, position left to the system
    bool maximized = false;     // applied after creation
    bool fullscreen = false;    // only when not maximized
};

Restore restore(const std::optional<std::filesystem::path>& appDataDir,
                const std::vector<Rect>& monitors);

// Pretty JSON, two-space indent, keys in a fixed order, every number written as a double.
std::string serialize(const WindowState& state);

// Writes through "window-state.json.tmp" and a rename; a failure leaves the previous file and
// no temporary file behind, and is silent.
void write(const std::filesystem::path& appDataDir, const WindowState& state);

} // namespace vantrel::app::window_state
