#pragma once

// Developer smoke runs: VANTREL_VEDAVED_SMOKE names a harness to run instead of the main window.

#include <optional>
#include <string>

namespace vantrel::app::smoke {

// Set and not empty (untrimmed): no hand-off, no listener, no port file.
bool active();
// The trimmed kind, or nothing when it trims to empty (then the normal window opens).
std::optional<std::string> kind();
// VANTREL_SMOKE_QUERY, or empty.
std::string query();

// The harness page of a kind, relative to the UI root; nothing for the headless kinds and for
// unknown kinds.
std::optional<std::string> harnessPage(const std::string& kind);
// "adb" and "serial" run a sidecar method instead of a page.
std::optional<std::string> headlessMethod(const std::string& kind);
// The two kinds that run without the sidecar.
bool runsWithoutSidecar(const std::string& kind);
// Milliseconds before the watchdog ends a run of this kind.
int watchdogTimeoutMs(const std::string& kind);

// The result file of a kind: "vedaved-<kind>-smoke-result.json" in the temporary folder.
std::string resultPath(const std::string& kind);
// Writes the result (no links followed, mode 0600), logging "[vedaved-smoke] writing <path>" or
// the failure; the run ends either way.
void writeResult(const std::string& kind, const std::string& text);
// Ends the run: with a result when the page never finished, after the kind's time-out.
void startWatchdog(const std::string& kind);
// Ends the event loop with this status (from any thread).
void finish(int status);

} // namespace vantrel::app::smoke
