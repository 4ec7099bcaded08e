/*
 * Turns clip holes sent as JSON into whole-pixel rectangles of an embedded view's box and hands
 * them on only when they differ from the last ones applied. Reading stops at the first malformed
 * hole and returns its error, so a partial list never results. Planning scales, rounds and cuts
 * the holes to the box, then sums up the result in a signature string. Applying compares that
 * signature with the one the registry holds for the label, and stores the new one only after a
 * successful hand-over.
 */
#include "windows/embed_clip.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::windows {

namespace {

Result<double> holeNumber(const Json& value, const char* what)
{
    if (!value.is_number())
        return fail(std::string("clip hole ") + what + ": " + jsonTypeMismatch(value, "f64"));
    return value.get<double>();
}

Result<ClipHole> readHole(const Json& hole)
{
    // This order is also that of the array form and of ClipHole's fields, since both branches fill
    // the numbers by index.
    static constexpr const char* kKeys[] = {"x", "y", "w", "h"};
    double numbers[4] = {};
    if (hole.is_object()) {
        for (int i = 0; i < 4; ++i) {
            const auto it = hole.find(kKeys[i]);
            if (it == hole.end())
                return fail(std::string("clip hole missing field `") + kKeys[i] + "`");
            auto n = holeNumber(*it, kKeys[i]);
            if (!n)
                return fail(n.error());
            numbers[i] = *n;
        }
    } else if (hole.is_array()) {
        if (hole.size() != 4)
            return fail(jsonValueMismatch(hole, "an array of 4 numbers"));
        for (int i = 0; i < 4; ++i) {
            auto n = holeNumber(hole[std::size_t(i)], kKeys[i]);
            if (!n)
                return fail(n.error());
            numbers[i] = *n;
        }
    } else {
        return fail(jsonTypeMismatch(hole, "a clip hole"));
    }
    return ClipHole{numbers[0], numbers[1], numbers[2], numbers[3]};
}

} // namespace

Result<std::vector<ClipHole>> readClipHoles(const Json& holes)
{
    if (!holes.is_array())
        return fail(jsonTypeMismatch(holes, "a sequence"));
    std::vector<ClipHole> out;
    out.reserve(holes.size());
    for (const Json& hole : holes) {
        auto read = readHole(hole);
        if (!read)
            return fail(read.error());
        out.push_back(*read);
    }
    return out;
}

std::int32_t roundToPixel(double value)
{
    // NaN passes through clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value); // half away from zero
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(rounded, lo, hi));
}

ClipPlan planClip(const EmbedBounds& bounds, double scale, const std::vector<ClipHole>& holes)
{
    ClipPlan plan;
    plan.width = roundToPixel(bounds.w * scale);
    plan.height = roundToPixel(bounds.h * scale);
    const std::int32_t W = plan.width, H = plan.height;
    if (W >= 1 && H >= 1) {
        for (const ClipHole& hole : holes) {
            // The size is tested in logical pixels, before scaling; the negated comparison also
            // drops zero and negative sizes.
            if (!std::isfinite(hole.x) || !std::isfinite(hole.y) || !std::isfinite(hole.w) ||
                !std::isfinite(hole.h) || !(hole.w >= 1) || !(hole.h >= 1))
                continue;
            const std::int32_t left = std::clamp(roundToPixel(hole.x * scale), 0, W);
            const std::int32_t top = std::clamp(roundToPixel(hole.y * scale), 0, H);
            // The far edge is rounded itself, not the width, so touching holes share an edge. At
            // scale 1.5, x 1 and w 1 give left 2 and right 3, where a rounded width of 2 would
            // reach 4.
            const std::int32_t right = std::clamp(roundToPixel((hole.x + hole.w) * scale), 0, W);
            const std::int32_t bottom = std::clamp(roundToPixel((hole.y + hole.h) * scale), 0, H);
            // A hole wholly outside the box has both edges clamped to the same side and drops out
            // here.
            if (left < right && bottom > top)
                plan.rects.push_back({left, top, right - left, bottom - top});
        }
    }
    plan.signature = std::to_string(W >= 1 ? W : 0) + "x" + std::to_string(H >= 1 ? H : 0);
    for (const ClipRect& r : plan.rects) {
        plan.signature += "|" + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                          std::to_string(r.w) + "," + std::to_string(r.h);
    }
    return plan;
}

std::vector<ClipRect> logicalHoles(const ClipPlan& plan, double scale)
{
    std::vector<ClipRect> out;
    // The negated test also catches a NaN scale, and zero never reaches the divisions below.
    if (plan.width < 1 || plan.height < 1 || !(scale > 0))
        return out;
    for (const ClipRect& r : plan.rects) {
        const std::int32_t left = roundToPixel(r.x / scale);
        const std::int32_t top = roundToPixel(r.y / scale);
        const std::int32_t right = roundToPixel((double(r.x) + r.w) / scale);
        const std::int32_t bottom = roundToPixel((double(r.y) + r.h) / scale);
        // Rounding can close a thin hole: at scale 2, x 1 and w 1 give 0.5 and 1, both 1, so it is
        // left out.
        if (left < right && top < bottom)
            out.push_back({left, top, right - left, bottom - top});
    }
    return out;
}

bool applyClipHoles(EmbedRegistry& registry, const std::string& label, double scale,
                    const std::vector<ClipHole>& holes, const ClipHandOver& handOver)
{
    const auto bounds = registry.bounds(label);
    if (!bounds) {
        logLine("[embed] clip holes: no bounds yet (" + label + ")");
        return false;
    }
    ClipPlan plan = planClip(*bounds, scale, holes);
    // Unchanged holes never touch the window: setting its mask again repaints the view.
    if (registry.clipSignature(label) == plan.signature)
        return true;
    if (const auto failed = handOver(plan)) {
        logLine("[embed] clip with_webview failed (" + label + "): " + *failed);
        return false;
    }
    // Stored last, so that after a failed hand-over the old signature stays and the same request
    // is tried again.
    registry.setClipSignature(label, std::move(plan.signature));
    return true;
}

} // namespace vantrel::windows
