#include "media/served_file.h"

#include "files/beneath.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::media {
namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

using Outcome = Result<std::variant<ServedFile, Refusal>>;

Outcome refusedFor(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return std::variant<ServedFile, Refusal>(Refusal::Missing);
    case EXDEV: // the way leaves the folder
    case ELOOP: // a link where none may be
        return std::variant<ServedFile, Refusal>(Refusal::Outside);
    default:
        return fail(platform::errnoText(err));
    }
}

} // namespace

Outcome openServedFile(const fs::path& folder, bool folderIsCanonical, const fs::path& rel)
{
    UniqueFd base;
    if (folderIsCanonical) {
        UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!top.valid())
            return fail(platform::errnoText(errno));
        files::Opened opened = files::openBeneath(top.get(), folder.relative_path().string(),
                                                  O_PATH | O_DIRECTORY, false, true);
        if (!opened.fd.valid())
            return refusedFor(opened.error);
        base = std::move(opened.fd);
    } else {
        base.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!base.valid())
            return refusedFor(errno);
    }
    // Non-blocking, so a pipe put in a file's place cannot hold the open; it is no regular
    // file and is refused below.
    files::Opened opened = files::openBeneath(base.get(), rel.string(), O_RDONLY | O_NONBLOCK);
    if (!opened.fd.valid())
        return refusedFor(opened.error);
    struct stat info
    {
    };
    if (::fstat(opened.fd.get(), &info) != 0)
        return fail(platform::errnoText(errno));
    if (!S_ISREG(info.st_mode) || info.st_nlink == 0)
        return std::variant<ServedFile, Refusal>(Refusal::Missing);
    // The final path of the file as opened: what the caller checks against the registry.
    const std::string self = "/proc/self/fd/" + std::to_string(opened.fd.get());
    std::string where(PATH_MAX, '\0');
    const ssize_t n = ::readlink(self.c_str(), where.data(), where.size());
    if (n < 0)
        return fail(platform::errnoText(errno));
    if (std::size_t(n) >= where.size())
        return fail("path too long");
    where.resize(std::size_t(n));
    ServedFile file;
    file.fd = std::move(opened.fd);
    file.size = std::uint64_t(info.st_size);
    file.path = fs::path(where);
    return std::variant<ServedFile, Refusal>(std::move(file));
}

} // namespace vantrel::media
