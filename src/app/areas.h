#pragma once

// How the host's areas (app, dialogs, files, sidecar, web, tray, windows ...) join the program.
// Each area folder exposes one `registerArea(Host&)` that adds its commands, shared states,
// set-up steps, shut-down hooks and the names of the events it emits; start-up holds the one
// list of these functions. Set-up steps run at named places in the order of start-up below.

#include "core/result.h"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QString;

namespace vantrel::app {

class Host;
class MainWindow;

// The places of start-up, in the order they run.
enum class SetupPhase {
    // Before the application object exists.
    FileService,   // the synchronous file service, which the page's first script needs
    SidecarSearch, // the sidecar's runtime looked for on a helper thread (it runs `node -v`)
    // The set-up hook, once the application object exists.
    Folders,          // the data, art and application-data folders; a smoke run announced
    Sidecar,          // the sidecar is spawned; it starts while the window is built
    CacheEpoch,       // stale web caches wiped
    DownloadsStaging, // the downloads-staging folder emptied
    MainWindow,       // the web profile and the main window, not loading yet
    MainWindowHooks,  // window state, shut-down hooks, drops
    SidecarReady,     // the sidecar's ready line and ping (usually there by now)
    SharedStates,     // states that hold what set-up learned (the ports)
    DuetIdentity,     // the Duet identity key
    StartupScript,    // the page's globals, then the page loads (a smoke run opens its page)
    Tray,             // the tray icon and menu
    Ready,            // hand-offs are served; waiting bundles are announced
    FileAssociation,  // `.vantrelx` files open with this program
};

// The phases run before the application object exists, and the rest.
inline constexpr SetupPhase kLastPhaseBeforeApplication = SetupPhase::SidecarSearch;

// What the steps of one start-up share.
struct SetupContext
{
    Host& host;
    std::optional<std::string> smokeKind; // a developer smoke run of this kind
    MainWindow* window = nullptr;         // the main window once built
    // Set by a step that ends set-up here: the exit status, or nothing to run the event loop.
    std::optional<std::optional<int>> finished;

    void finish(std::optional<int> status) { finished = status; }
    // Runs `work` on the GUI thread once the main page has first loaded (at once without a
    // main window): for what the first paint does not need, so the GUI thread is free to
    // serve the loading page.
    void afterPageLoaded(std::function<void()> work) const;
};

// The set-up steps of every area. Steps of one phase run in the order they were added (the
// order of the area list). A step that fails ends the start-up with its error.
class SetupSteps
{
public:
    enum class InSmokeRuns { Run, Skip };
    using Step = std::function<Result<void>(SetupContext&)>;

    void add(SetupPhase phase, std::string name, Step step,
             InSmokeRuns smoke = InSmokeRuns::Run);
    // Runs the steps of the phases from `first` to `last`, stopping early when one finishes
    // set-up or fails. The error names the step.
    Result<void> run(SetupContext& context, SetupPhase first, SetupPhase last) const;
    // The names of the steps in the order they run, for diagnostics and tests.
    std::vector<std::string> order() const;

private:
    struct Entry
    {
        SetupPhase phase;
        std::string name;
        Step step;
        InSmokeRuns smoke;
    };
    std::vector<Entry> m_steps; // kept sorted by phase, stable within a phase
};

// The names of the events the areas emit. A name ending in "*" declares a family ("python-*").
// Emitting a name nobody declared is a programming error: the host logs and refuses it.
class EventNames
{
public:
    // Declares names; an invalid one is a programming error that stops start-up.
    Result<void> declare(std::initializer_list<std::string_view> names);
    bool declared(const QString& name) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_names;
    std::vector<std::string> m_families; // prefixes
};

using AreaRegistration = Result<void> (*)(Host&);

// Registers each area in turn; stops at the first failure.
Result<void> registerAreas(Host& host, std::span<const AreaRegistration> areas);

} // namespace vantrel::app
