/*
 * Reads the smoke settings from the environment, maps a kind to its page, sidecar method and
 * time-out, and ends a run with a result file and an exit code. The lookups keep no state. The
 * watchdog joins the parts: when its time is up it writes a failed result and then queues the
 * exit, so it needs the application object and a running event loop.
 */
#include "app/smoke.h"

#include "core/json.h"
#include "core/text.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace vantrel::app::smoke {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kHarnessPages{{
    {"ipc", "smoke/ipc-harness.html"},
    {"tunable", "smoke/tunable-harness.html"},
    {"renderer", "smoke/renderer-harness.html"},
    {"persistence", "smoke/persistence-harness.html"},
    {"plugin-loader", "smoke/plugin-loader-harness.html"},
    {"phone-slice-ipc", "smoke/phone-slice-ipc-harness.html"},
}};

std::string env(const char* name)
{
    // getenv gives null for an unset variable, which a std::string cannot be built from; callers
    // therefore see unset and empty alike.
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

bool active()
{
    return !env("VANTREL_VEDAVED_SMOKE").empty();
}

std::optional<std::string> kind()
{
    std::string value(core::trimAscii(env("VANTREL_VEDAVED_SMOKE")));
    if (value.empty())
        return std::nullopt;
    return value;
}

std::string query()
{
    return env("VANTREL_SMOKE_QUERY");
}

std::optional<std::string> harnessPage(const std::string& kind)
{
    for (const auto& [name, page] : kHarnessPages) {
        if (name == kind)
            return std::string(page);
    }
    return std::nullopt;
}

std::optional<std::string> headlessMethod(const std::string& kind)
{
    if (kind == "adb")
        return "vedaved-adb-smoke";
    if (kind == "serial")
        return "vedaved-serial-smoke";
    return std::nullopt;
}

bool runsWithoutSidecar(const std::string& kind)
{
    return kind == "persistence" || kind == "renderer";
}

int watchdogTimeoutMs(const std::string& kind)
{
    return kind == "phone-slice-ipc" ? 45000 : 30000;
}

std::string resultPath(const std::string& kind)
{
    return (QDir::tempPath() + QStringLiteral("/vedaved-%1-smoke-result.json")
                                   .arg(QString::fromStdString(kind)))
        .toStdString();
}

void writeResult(const std::string& kind, const std::string& text)
{
    const std::string path = resultPath(kind);
    logLine("[vedaved-smoke] writing " + path);
    // The temporary folder is shared: never follow a link someone left at our name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logLine("[vedaved-smoke] failed to write result: " + std::string(std::strerror(errno)));
        return;
    }
    ::fchmod(fd, 0600);
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        // A signal that interrupts the call before a byte is written is no failure, so the write
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, or the loop might never end. What was written so far stays
        // in the file.
        if (n <= 0) {
            logLine("[vedaved-smoke] failed to write result: " + std::string(std::strerror(errno)));
            break;
        }
        // write may take only a part: if 4096 of 5000 bytes went out, the next round sends the
        // other 904.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void finish(int status)
{
    // Queued because QCoreApplication::exit does nothing before the event loop runs; this way an
    // early call takes effect once it does.
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

void startWatchdog(const std::string& kind)
{
    const int timeout = watchdogTimeoutMs(kind);
    // The application object is the timer's context, so the call is dropped if that object goes
    // first.
    QTimer::singleShot(timeout, QCoreApplication::instance(), [kind, timeout] {
        logLine("[vedaved-smoke] timed out after " + std::to_string(timeout) + " ms (" + kind + ")");
        writeResult(kind, Json{{"ok", false}, {"timedOut", true}}.dump(2) + "\n");
        finish(1);
    });
}

} // namespace vantrel::app::smoke
