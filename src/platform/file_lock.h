#pragma once

// An advisory lock on a private file (flock), held while this object lives. The kernel drops
// it when the process ends however it ends, so a crashed holder never leaves it taken.

#include "core/result.h"
#include "platform/socket.h"

#include <filesystem>

namespace vantrel::platform {

class FileLock
{
public:
    // Opens the lock file, creating it with mode 0600; refuses links and anything but a
    // regular file of this user that others cannot write. The lock is not taken yet.
    static Result<FileLock> open(const std::filesystem::path& path);

    // Takes the lock without waiting: true when this object now holds it (or already did),
    // false while another open of the file holds it.
    bool tryLock();
    bool held() const { return m_held; }

private:
    FileLock(UniqueFd fd, std::filesystem::path path)
        : m_fd(std::move(fd)), m_path(std::move(path))
    {
    }

    UniqueFd m_fd;
    std::filesystem::path m_path;
    bool m_held = false;
};

} // namespace vantrel::platform
