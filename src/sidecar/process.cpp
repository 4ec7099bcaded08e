#include "sidecar/process.h"

#include "platform/secrets.h"
#include "platform/socket.h"
#include "sidecar/client.h"
#include "sidecar/stdout_reader.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace vantrel::sidecar {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

std::unique_ptr<QProcess> configure(const LaunchPlan& plan, const std::string& token, int stdoutFd)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(qs(plan.node));
    process->setArguments(
        {qs(plan.script.string()), QStringLiteral("--port"), QStringLiteral("0")});
    process->setWorkingDirectory(qs(plan.root.string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTREL_ROOT"), qs(plan.root.string()));
    env.insert(QStringLiteral("VANTREL_APP_DATA_DIR"), qs(plan.appData.string()));
    // In the environment, never on the command line, where every local user could read it.
    env.insert(QString::fromLatin1(kTokenVariable), qs(token));
    process->setProcessEnvironment(env);
    process->setStandardInputFile(QProcess::nullDevice());
    // Standard output is our own pipe (read on a thread, not through the event loop, so the
    // child never blocks while the GUI thread is busy); QProcess sets /dev/null first.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const pid_t host = ::getpid();
    process->setChildProcessModifier([host, stdoutFd] {
        // SIGTERM rather than SIGKILL, so the sidecar can still end what it started.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != host)
            ::_exit(127); // the host died before the signal was armed
        if (stdoutFd == STDOUT_FILENO)
            ::fcntl(stdoutFd, F_SETFD, 0);
        else
            ::dup2(stdoutFd, STDOUT_FILENO);
    });
    return process;
}

} // namespace

SidecarProcess::SidecarProcess(std::unique_ptr<QProcess> process,
                               std::unique_ptr<StdoutReader> output, LaunchLimits limits,
                               std::filesystem::path script, std::string token)
    : m_process(std::move(process)), m_output(std::move(output)), m_limits(limits),
      m_script(std::move(script)), m_token(std::move(token))
{
}

SidecarProcess::~SidecarProcess()
{
    stop();
}

qint64 SidecarProcess::pid() const
{
    return m_process->processId();
}

Result<std::unique_ptr<SidecarProcess>> SidecarProcess::spawn(const LaunchPlan& plan, LogSink log,
                                                              const LaunchLimits& limits)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail("sidecar: failed to spawn node: pipe: " + platform::errnoText(errno));
    platform::UniqueFd readEnd(fds[0]);
    platform::UniqueFd writeEnd(fds[1]);

    std::string token = platform::randomHex(16);
    auto process = configure(plan, token, writeEnd.get());
    process->start();
    // The child has its copy by now (or never will): only it holds the write end, so its
    // exit ends our reading. Whether node itself started is known in awaitReady.
    writeEnd.reset();
    if (process->state() == QProcess::NotRunning)
        return fail("sidecar: failed to spawn node: " + process->errorString().toStdString());

    return std::unique_ptr<SidecarProcess>(new SidecarProcess(
        std::move(process), std::make_unique<StdoutReader>(std::move(readEnd), log), limits,
        plan.script, std::move(token)));
}

Result<void> SidecarProcess::awaitReady()
{
    if (!m_process->waitForStarted()) {
        killAndReap();
        return fail("sidecar: failed to spawn node: " + m_process->errorString().toStdString());
    }
    auto& verdict = m_output->readyVerdict();
    Result<std::uint16_t> ready = fail("ready line timed out");
    if (verdict.wait_until(m_spawnedAt + m_limits.readyWait) == std::future_status::ready)
        ready = verdict.get();
    if (!ready) {
        const std::string status = statusText();
        killAndReap();
        return fail("sidecar: ready line failed: " + ready.error() + " (" + status + ")");
    }
    const Endpoint candidate{*ready, m_token};

    const auto firstPing = std::chrono::steady_clock::now();
    while (!ping(candidate)) {
        if (std::chrono::steady_clock::now() - firstPing >= m_limits.pingWindow) {
            killAndReap();
            return fail("sidecar: ready port " + std::to_string(*ready) +
                        " but TCP ping failed (script=" + m_script.string() + ")");
        }
        std::this_thread::sleep_for(m_limits.pingRetry);
    }
    m_endpoint = candidate;
    return {};
}

Result<std::unique_ptr<SidecarProcess>> SidecarProcess::launch(const LaunchPlan& plan, LogSink log,
                                                               const LaunchLimits& limits)
{
    auto spawned = spawn(plan, log, limits);
    if (!spawned)
        return spawned;
    if (auto ready = (*spawned)->awaitReady(); !ready)
        return fail(ready.error());
    return spawned;
}

std::string SidecarProcess::statusText()
{
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(0))
        return "still running";
    const std::string code = std::to_string(m_process->exitCode());
    return m_process->exitStatus() == QProcess::NormalExit ? "exit=" + code
                                                           : "exit=signal " + code;
}

void SidecarProcess::killAndReap()
{
    m_stopped = true;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
    m_output->stop();
}

void SidecarProcess::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // The answer does not matter; waiting for it is part of the grace period.
    if (m_endpoint.port != 0)
        (void)request(m_endpoint, "shutdown", std::nullopt, m_limits.shutdownGrace);
    if (m_process->state() != QProcess::NotRunning &&
        !m_process->waitForFinished(int(m_limits.shutdownGrace.count()))) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
    m_output->stop();
}

} // namespace vantrel::sidecar
