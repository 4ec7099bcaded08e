/*
 * Loads the endpoint's secret key from disk, or mints one and tries to save it. loadIdentity opens
 * the folder once and hands its descriptor to readKey and writeKey, which name their files
 * relative to it, so both work in the same folder even if the path changes meanwhile. Storage
 * trouble costs persistence and not the run: the caller gets a key either way, and a failed save
 * is logged.
 */
#include "duet/identity_store.h"

#include "platform/socket.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vantrel::duet {
namespace {

constexpr const char* kFileName = "identity.key";

std::string systemError()
{
    return std::strerror(errno);
}

// Narrows a file or folder this user owns to `mode` when others have more.
void tighten(int fd, mode_t mode)
{
    struct stat info
    {
    };
    // Only group and other bits count. For mode 0600 a file at 0644 gives 0644 & 077 & ~0600 = 044
    // and is narrowed; one at 0400 gives 0 and stays as it is.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077 & ~mode))
        (void)::fchmod(fd, mode);
}

// The `duet` folder, created 0700 with its parents; never a symbolic link.
platform::UniqueFd openFolder(const std::filesystem::path& appData)
{
    std::error_code ignored;
    std::filesystem::create_directories(appData, ignored);
    const std::filesystem::path folder = appData / "duet";
    (void)::mkdir(folder.c_str(), 0700);
    // The mkdir result is ignored because the folder usually exists already; this open decides
    // whether there is a directory to use.
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid())
        tighten(fd.get(), 0700);
    return fd;
}

enum class Read { Good, Malformed, Unreadable };

Read readKey(int folder, SecretKey& key)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO under this name; the fstat below then turns
    // away whatever is not a regular file.
    platform::UniqueFd fd(
        ::openat(folder, kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return Read::Unreadable;
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Read::Unreadable;
    // Larger than a key so that an overlong file shows: 33 bytes leave got at 33, not 32, and
    // count as malformed.
    std::array<std::uint8_t, 64> buffer{};
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Read::Unreadable;
        if (n == 0 || (got += static_cast<std::size_t>(n)) == buffer.size())
            break;
    }
    Read result = Read::Malformed;
    if (got == key.size()) {
        std::memcpy(key.data(), buffer.data(), key.size());
        tighten(fd.get(), 0600);
        result = Read::Good;
    }
    sodium_memzero(buffer.data(), buffer.size());
    return result;
}

// A temporary file beside the key, written, flushed and renamed over it.
bool writeKey(int folder, const SecretKey& key, std::string& error)
{
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    std::array<char, 17> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    const std::string temp = std::string(kFileName) + ".tmp-" + hex.data();
    // O_EXCL makes the open fail instead of reusing a file that already has this name.
    platform::UniqueFd fd(::openat(folder, temp.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        error = systemError();
        return false;
    }
    std::size_t written = 0;
    while (written < key.size()) {
        const ssize_t n = ::write(fd.get(), key.data() + written, key.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? systemError() : "short write";
            ::unlinkat(folder, temp.c_str(), 0);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for a file whose bytes were never stored.
    if (::fsync(fd.get()) != 0 || ::renameat(folder, temp.c_str(), folder, kFileName) != 0) {
        error = systemError();
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    (void)::fsync(folder);
    return true;
}

} // namespace

SecretKey loadIdentity(const std::optional<std::filesystem::path>& appData, const LogSink& log)
{
    if (!appData) {
        log("[duet] no app data dir; using an ephemeral identity");
        return generateSecretKey();
    }
    const platform::UniqueFd folder = openFolder(*appData);
    // Saved at once, since the calls that follow may overwrite errno before the log line is built.
    const int folderErrno = errno;
    if (folder.valid()) {
        SecretKey key{};
        switch (readKey(folder.get(), key)) {
        case Read::Good:
            return key;
        case Read::Malformed:
            log("[duet] identity.key is malformed; minting a new one");
            break;
        case Read::Unreadable:
            break;
        }
    }
    const SecretKey key = generateSecretKey();
    std::string error;
    if (!folder.valid())
        error = std::strerror(folderErrno);
    if (!folder.valid() || !writeKey(folder.get(), key, error))
        log("[duet] could not persist identity (" + error + "); invite will change on restart");
    return key;
}

} // namespace vantrel::duet
