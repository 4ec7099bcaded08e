/*
 * Starts a program that outlives the host and is not its child. startDetached builds the argument
 * and environment arrays, forks a middle child that forks again, and the grandchild runs the
 * program through execChild. A close-on-exec pipe links the grandchild to the caller: a successful
 * exec closes it empty, while a failed fork or exec writes its errno into it. The caller therefore
 * blocks until the exec has either happened or failed, but not for the program itself.
 */
#include "platform/detached_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantrel::platform {
namespace {

bool isPrivate(const std::string& entry)
{
    // A result of 0 from rfind with start 0 means the entry begins with that text, so the name is
    // matched as a prefix and no later position is tried.
    return entry.rfind("VANTREL_", 0) == 0 || entry.rfind("QTWEBENGINE_REMOTE_DEBUGGING=", 0) == 0;
}

// Async-signal-safe: runs between fork and exec.
void closeFrom(int first)
{
#ifdef SYS_close_range
    // The range runs up to the largest descriptor number. When the kernel refuses the call, the
    // loop below closes them one by one.
    if (::syscall(SYS_close_range, unsigned(first), ~0U, 0U) == 0)
        return;
#endif
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (max > 0 ? max : 65536); ++fd)
        ::close(int(fd));
}

// The grandchild: streams on /dev/null, nothing else open but the error pipe (close-on-exec),
// then the program. Never returns.
[[noreturn]] void execChild(const char* program, char* const* argv, char* const* envp,
                            int errorPipe)
{
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2)
            ::close(null);
    }
    // The error pipe is moved to 3 so everything above it can go.
    if (errorPipe != 3) {
        ::dup3(errorPipe, 3, O_CLOEXEC);
        errorPipe = 3;
    }
    closeFrom(4);
    // A blocked-signal mask survives exec, so it is emptied here; otherwise the program would
    // start with whatever the calling thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    const int err = errno;
    [[maybe_unused]] auto written = ::write(errorPipe, &err, sizeof err);
    ::_exit(127);
}

} // namespace

std::vector<std::string> childEnvironment(const std::vector<std::string>& environment)
{
    std::vector<std::string> out;
    for (const std::string& entry : environment) {
        if (!isPrivate(entry))
            out.push_back(entry);
    }
    return out;
}

Result<void> startDetached(const std::string& program, const std::vector<std::string>& args)
{
    // Everything the children need is built before the fork.
    std::vector<std::string> current;
    for (char** e = environ; e && *e; ++e)
        current.emplace_back(*e);
    const std::vector<std::string> env = childEnvironment(current);
    // The pointers lead into the strings of env, program and args, so none of those may change
    // until the forks are done.
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return fail(std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, because the closes below may overwrite errno.
        const int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return fail(std::strerror(err));
    }
    if (child == 0) {
        // The middle child makes the session and leaves, so the program is nobody's child here.
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int err = errno;
            [[maybe_unused]] auto written = ::write(pipeFds[1], &err, sizeof err);
            ::_exit(127);
        }
        if (grandchild == 0)
            execChild(argv[0], argv.data(), envp.data(), pipeFds[1]);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    // The middle child exits at once, so this wait is short and leaves no zombie behind.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got = 0;
    // The parent's write end must be closed by now, or this read would never see the end of the
    // pipe. Zero bytes means the exec succeeded; a whole int is the errno of the step that failed.
    do {
        got = ::read(pipeFds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    if (got == ssize_t(sizeof err))
        return fail(std::strerror(err));
    return {};
}

} // namespace vantrel::platform
