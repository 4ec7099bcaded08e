#pragma once

// The AI panels' workspace folder: list, read, write and mkdir beneath one folder the user
// picked or dropped on this machine (one of the kept grants), never elsewhere. Every path is
// opened beneath the folder's descriptor (beneath.h), so no link or ".." leads out; nothing is
// deleted or run. Reads and writes hold at most kTextCap characters.

#include "core/json.h"
#include "files/fs_ops.h"

#include <cstddef>
#include <string>

namespace vantrel::files {

struct WorkspaceRequest
{
    std::string folder;
    std::string op;   // list | read | write | mkdir
    std::string path; // relative to the folder; "" or "." is the folder itself
    std::string text; // write only
};

inline constexpr std::size_t kWorkspaceTextCap = 262144;
inline constexpr std::size_t kWorkspaceListMax = 200;

// Answers {ok: true, ...} (list: entries [{name, dir}] and more; read: text) or {ok: false,
// code, message}. Codes: "folder not granted", "absolute path", "parent path", "missing",
// "too large", "outside sandbox", "not a folder", "not a file", "error", "bad op".
Json workspaceOp(const AllowedRoots& roots, const WorkspaceRequest& request);

} // namespace vantrel::files
