#pragma once

// The sidecar child: spawned with its script, `--port 0`, its folders and the per-run token in
// its environment; accepted once its ready line names a port and a ping is answered; stopped
// with `shutdown`, a grace period, and a kill. It dies with the host (parent-death signal).

#include "core/result.h"
#include "sidecar/common.h"

#include <QtGlobal>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

class QProcess;

namespace vantrel::sidecar {

class StdoutReader;

struct LaunchPlan
{
    std::string node; // a path, or the bare name resolved through PATH
    std::filesystem::path script;
    std::filesystem::path root;
    std::filesystem::path appData;
};

struct LaunchLimits
{
    std::chrono::milliseconds readyWait{2000};
    std::chrono::milliseconds pingWindow{2000};
    std::chrono::milliseconds pingRetry{50};
    std::chrono::milliseconds shutdownGrace{150};
};

// The environment variable that carries the per-run token to the sidecar.
inline constexpr char kTokenVariable[] = "VANTREL_SIDECAR_TOKEN";

class SidecarProcess
{
public:
    // Spawns the sidecar without waiting for it to serve, so the caller can do other work
    // while node starts. The error is the diagnostic line to log. Call on a thread that lives
    // as long as the child should: the child dies with it.
    [[nodiscard]] static Result<std::unique_ptr<SidecarProcess>>
    spawn(const LaunchPlan& plan, LogSink log, const LaunchLimits& limits = {});

    // Waits until the spawned sidecar serves: its ready line within readyWait of the spawn,
    // then a ping answered within pingWindow. The error is the diagnostic line to log; the
    // child is killed and reaped by then. Call once, on the thread that spawned it.
    [[nodiscard]] Result<void> awaitReady();

    // spawn, then awaitReady.
    [[nodiscard]] static Result<std::unique_ptr<SidecarProcess>>
    launch(const LaunchPlan& plan, LogSink log, const LaunchLimits& limits = {});

    ~SidecarProcess();
    SidecarProcess(const SidecarProcess&) = delete;
    SidecarProcess& operator=(const SidecarProcess&) = delete;

    // The port is 0 until awaitReady has succeeded.
    const Endpoint& endpoint() const { return m_endpoint; }
    qint64 pid() const;

    // Asks for `shutdown`, waits the grace period, kills what is left, reaps it and ends the
    // output reader. On the thread that launched it; safe to call twice.
    void stop();

private:
    SidecarProcess(std::unique_ptr<QProcess> process, std::unique_ptr<StdoutReader> output,
                   LaunchLimits limits, std::filesystem::path script, std::string token);
    std::string statusText();
    void killAndReap();

    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<StdoutReader> m_output;
    LaunchLimits m_limits;
    std::filesystem::path m_script;
    std::string m_token;
    std::chrono::steady_clock::time_point m_spawnedAt = std::chrono::steady_clock::now();
    Endpoint m_endpoint;
    bool m_stopped = false;
};

} // namespace vantrel::sidecar
