#pragma once

// Opening a path below a folder descriptor without ever leaving that folder. The kernel does it
// in one call (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): links are followed while
// they stay below the folder; an absolute link, a relative one that climbs out, a ".." above the
// folder and a /proc magic link are refused. Where the kernel lacks openat2, a walk opens one
// component at a time with O_NOFOLLOW and refuses every link and every "..", which is stricter
// and never leads out either. Nothing here looks a name up twice.

#include "platform/socket.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantrel::files {

struct Opened
{
    platform::UniqueFd fd;
    // errno when `fd` is not valid. EXDEV: the path would leave the folder (or, in the walk,
    // meets a link that the walk does not follow).
    int error = 0;
};

// The components of a relative path: empty ones and "." dropped, ".." kept.
std::vector<std::string_view> pathComponents(std::string_view rel);

// Opens `rel` below `dirFd` ("" is the folder itself) with open(2) `flags` (O_CLOEXEC is added).
// `followLast` false: a link as the last component is not followed (O_NOFOLLOW). `noLinks`:
// no link anywhere on the way (used to reopen a path already known to be canonical).
Opened openBeneath(int dirFd, std::string_view rel, int flags, bool followLast = true,
                   bool noLinks = false);

// Tests only: use the component walk even where openat2 exists.
void useComponentWalk(bool on);

} // namespace vantrel::files
