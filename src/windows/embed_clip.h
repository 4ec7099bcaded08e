#pragma once

// Clip holes: parts of an embedded view cut away so that page chrome lying above its box shows
// through. The user interface sends them in logical pixels relative to the box; they are
// turned into whole physical pixels of the box, and a signature of the result lets an
// unchanged request skip the window work. Pure functions, any thread.

#include "core/json.h"
#include "core/result.h"
#include "windows/embed_registry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::windows {

struct ClipHole
{
    double x = 0, y = 0, w = 0, h = 0;
};

// An object with the numbers x, y, w and h, or an array of exactly those four numbers.
Result<std::vector<ClipHole>> readClipHoles(const Json& holes);

// Rounded half away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t roundToPixel(double value);

struct ClipRect
{
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ClipRect&) const = default;
};

// The box and its holes in physical pixels at `scale`.
struct ClipPlan
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<ClipRect> rects; // cut to the box; none when the box is below one pixel
    std::string signature;       // "{W}x{H}" and "|{x},{y},{w},{h}" per rectangle
};

ClipPlan planClip(const EmbedBounds& bounds, double scale, const std::vector<ClipHole>& holes);

// The plan's holes back in logical pixels of the box (each edge divided by the scale and
// rounded); none when the box is below one pixel, which restores the whole box.
std::vector<ClipRect> logicalHoles(const ClipPlan& plan, double scale);

// Hands a plan to the view's thread: nothing when handed over, else why not.
using ClipHandOver = std::function<std::optional<std::string>(const ClipPlan&)>;

// `embed_set_clip_holes` for a view that exists: false (logged) before its bounds are known;
// true without handing anything over when the signature is the one last applied; otherwise
// the plan is handed over and its signature stored.
bool applyClipHoles(EmbedRegistry& registry, const std::string& label, double scale,
                    const std::vector<ClipHole>& holes, const ClipHandOver& handOver);

} // namespace vantrel::windows
