/*
 * Keeps the window's bounds and its maximized and fullscreen flags in a JSON file between runs.
 * restore reads the file, has parse check its form and fitsMonitors its position, and falls back
 * to a default Restore when a step fails. write goes the other way, through serialize and a
 * temporary file, and reports no failure to its caller. The functions share no state beyond that
 * file.
 */
#include "app/window_state.h"

#include "core/json.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace vantrel::app::window_state {
namespace {

using json = vantrel::Json;

// Accepts whole numbers as well as fractions; a missing key and a wrong type give different error
// texts.
Result<double> number(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return fail(std::string("missing field `") + key + "`");
    if (!it->is_number())
        return fail(std::string("`") + key + "` is not a number");
    return it->get<double>();
}

Result<bool> flag(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return fail(std::string("missing field `") + key + "`");
    if (!it->is_boolean())
        return fail(std::string("`") + key + "` is not a boolean");
    return it->get<bool>();
}

// The shared length of two ranges on one axis, negative when they lie apart. A window from 100 to
// 900 shares 800 with a monitor from 0 to 1920, and gets 900 - 1920 = -1020 against one that
// starts at 1920.
double overlap(double aStart, double aLength, double bStart, double bLength)
{
    return std::min(aStart + aLength, bStart + bLength) - std::max(aStart, bStart);
}

} // namespace

Result<WindowState> parse(std::string_view text)
{
    // A key given twice is refused rather than silently taking the last one.
    const StrictParse parsed = parseJsonStrict(text);
    if (!parsed.error.empty())
        return fail(parsed.error);
    const json& root = parsed.value;
    if (!root.is_object())
        return fail("not an object");
    const auto boundsIt = root.find("bounds");
    if (boundsIt == root.end() || !boundsIt->is_object())
        return fail("missing field `bounds`");

    WindowState state;
    // Every field is required, and the first bad one ends the parse with its name in the error.
    // Ranges are not checked here; fitsMonitors does that.
    for (auto [key, target] : {std::pair{"x", &state.bounds.x}, std::pair{"y", &state.bounds.y},
                               std::pair{"width", &state.bounds.width},
                               std::pair{"height", &state.bounds.height}}) {
        auto value = number(*boundsIt, key);
        if (!value)
            return fail(value.error());
        *target = *value;
    }
    auto maximized = flag(root, "maximized");
    if (!maximized)
        return fail(maximized.error());
    auto fullscreen = flag(root, "fullscreen");
    if (!fullscreen)
        return fail(fullscreen.error());
    state.maximized = *maximized;
    state.fullscreen = *fullscreen;
    return state;
}

bool fitsMonitors(const Rect& b, const std::vector<Rect>& monitors)
{
    // The finite tests are needed because comparisons with NaN are false, so "width < 1" alone
    // would let NaN through.
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) ||
        !std::isfinite(b.height) || b.width < 1 || b.height < 1)
        return false;
    // One monitor has to reach the minimum on both axes; strips on two monitors are not added
    // together. With an empty monitor list nothing fits.
    return std::any_of(monitors.begin(), monitors.end(), [&](const Rect& m) {
        return overlap(b.x, b.width, m.x, m.width) >= kMinOverlap &&
               overlap(b.y, b.height, m.y, m.height) >= kMinOverlap;
    });
}

Restore restore(const std::optional<std::filesystem::path>& appDataDir,
                const std::vector<Rect>& monitors)
{
    if (!appDataDir)
        return {};
    std::ifstream in(*appDataDir / kFileName, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    auto state = parse(text.str());
    if (!state || !fitsMonitors(state->bounds, monitors))
        return {};
    // Maximized wins: if both flags are set in the file, fullscreen comes back false.
    return Restore{state->bounds, state->maximized, !state->maximized && state->fullscreen};
}

std::string serialize(const WindowState& state)
{
    // The keys must match those parse requires, or the next start discards the saved state.
    const json value = {
        {"bounds",
         {{"x", state.bounds.x},
          {"y", state.bounds.y},
          {"width", state.bounds.width},
          {"height", state.bounds.height}}},
        {"maximized", state.maximized},
        {"fullscreen", state.fullscreen},
    };
    return value.dump(2);
}

void write(const std::filesystem::path& appDataDir, const WindowState& state)
{
    // This error is not looked at: if the folder could not be made, opening the file below fails
    // and the stream check catches it.
    std::error_code ec;
    std::filesystem::create_directories(appDataDir, ec);
    const auto target = appDataDir / kFileName;
    // The temporary file sits beside the target, so the rename stays within one folder. Until then
    // the previous state file is untouched.
    const auto temp = appDataDir / (std::string(kFileName) + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << serialize(state);
        // Closing flushes the buffer, so a write error such as a full disk shows up in the check
        // that follows.
        out.close();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    std::filesystem::rename(temp, target, ec);
    // After a failed rename the temporary file is removed, and an existing state file stays in
    // use.
    if (ec)
        std::filesystem::remove(temp, ec);
}

} // namespace vantrel::app::window_state
