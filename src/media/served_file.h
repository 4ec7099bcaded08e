#pragma once

// Opening a file the media server sends, so that what is checked is what is sent. The folder
// the file must lie in is opened first (a library folder from "/" with no link on the way,
// since it is known in canonical form), then the file below it in one call that follows links
// only while they stay inside that folder (files/beneath.h). The checks and the reply read the
// opened descriptor; no name is looked up twice, so a folder swapped for a link while a
// request runs cannot lead the server out.

#include "core/result.h"
#include "platform/socket.h"

#include <cstdint>
#include <filesystem>
#include <variant>

namespace vantrel::media {

struct ServedFile
{
    platform::UniqueFd fd;
    std::uint64_t size = 0;
    std::filesystem::path path; // where the opened file is now, in canonical form
};

enum class Refusal {
    Missing, // gone, or not a regular file
    Outside, // the way leads out of the folder, or a link stands where none may
};

// `rel` (relative, no "..") below `folder`. `folderIsCanonical`: refuse any link on the way to
// the folder itself (a library folder); otherwise the folder's own path may pass links (the
// media folder's art/, under the data folder). The system's text for any other failure.
Result<std::variant<ServedFile, Refusal>> openServedFile(const std::filesystem::path& folder,
                                                         bool folderIsCanonical,
                                                         const std::filesystem::path& rel);

} // namespace vantrel::media
