#include "windows/area.h"

#include "app/host.h"
#include "core/log.h"
#include "windows/capture.h"
#include "windows/embed_commands.h"
#include "windows/float_windows.h"
#include "windows/screen_picker.h"
#include "windows/writer_remote_share.h"

#include <filesystem>
#include <system_error>

namespace vantrel::windows {
namespace fs = std::filesystem;

namespace {

// Downloads of embedded views wait here until the page keeps or drops them; none survives a
// run.
void emptyDownloadsStaging(const app::Folders& folders)
{
    if (!folders.localAppData)
        return;
    const fs::path staging = *folders.localAppData / "downloads-staging";
    std::error_code ec;
    if (!fs::exists(staging, ec))
        return;
    fs::remove_all(staging, ec);
    if (ec)
        logLine("[embed] downloads-staging wipe failed (" + staging.string() +
                "): " + ec.message());
}

} // namespace

Result<void> registerArea(app::Host& host)
{
    // Actions posted by the touch-writer page reach the main window under this name.
    if (auto declared = host.events.declare({"writer-remote-action"}); !declared)
        return declared;
    host.setup.add(
        app::SetupPhase::DownloadsStaging, "downloads staging",
        [](app::SetupContext& context) -> Result<void> {
            emptyDownloadsStaging(context.host.folders);
            return {};
        },
        app::SetupSteps::InSmokeRuns::Skip);
    if (auto embed = registerEmbed(host); !embed)
        return embed;
    if (auto floats = registerFloatWindows(host); !floats)
        return floats;
    if (auto picker = registerScreenPicker(host); !picker)
        return picker;
    if (auto writer = writer_remote::registerWriterRemote(host); !writer)
        return writer;
    return capture::registerCaptureCommands(host);
}

} // namespace vantrel::windows
