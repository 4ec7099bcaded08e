#pragma once

// The envelope check of a page bundle (.vantrelx): is the text one JSON object whose
// `vantrelExport` is the boolean true and which has a `pageJson` key? Read with a SAX pass
// that builds no document and keeps no stack of its own beyond a depth count, so hostile
// text (deep nesting, huge arrays) costs one linear pass and nothing else.

#include "core/json.h"

#include <cstddef>
#include <string_view>

namespace vantrel::pages {

// Text longer than this is refused before it is read.
inline constexpr std::size_t kMaxBundleBytes = std::size_t(256) * 1024 * 1024;

struct Envelope
{
    bool valid =
        false; // an object, `vantrelExport` true (the last of repeated keys wins), `pageJson`
};

Envelope checkEnvelope(std::string_view text);

// The reply of `player_open`: {ok: true, mode: "import"}, or {ok: false, error: "Not a valid
// .vantrelx file.", code: "parse"}.
Json playerOpenReply(std::string_view bundleJson);

} // namespace vantrel::pages
