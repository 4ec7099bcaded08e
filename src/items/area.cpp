/*
 * Registers the icon and shell commands with the host and connects their helpers to it. An icon
 * request starts on a task thread, does its path work inside awaitBlocking and goes to the GUI
 * thread to draw, while the shell commands run on the GUI thread throughout. The icon commands
 * share one FileIcons, and so one cache, and the shell commands share one Shell; the command
 * callbacks keep both alive through shared pointers.
 */
#include "items/area.h"

#include "app/host.h"
#include "files/file_service.h"
#include "items/file_icons.h"
#include "items/shell.h"
#include "platform/desktop.h"

#include <future>
#include <memory>

namespace vantrel::items {
namespace {

using app::Args;
using app::Call;
using app::Thread;
using app::Window;

// Draws on the GUI thread and waits; nothing when the program is shutting down.
FileIcons::Draw guiDraw(app::Host& host)
{
    // Must not be called on the GUI thread: it waits for a call that only that thread can run.
    return [&host](const std::vector<QString>& names, int px) {
        if (host.shuttingDown())
            return std::vector<QImage>();
        auto promise = std::make_shared<std::promise<std::vector<QImage>>>();
        std::future<std::vector<QImage>> drawn = promise->get_future();
        app::postTo(&host, [promise, names, px] {
            platform::useDesktopIconTheme();
            std::vector<QImage> images;
            // The answer can be shorter than names: if the second of four exists, it holds a null
            // image and then the hit. iconPng pairs images with names by position, so misses must
            // stay in the list.
            for (const QString& name : names) {
                images.push_back(platform::themeIcon(name, px));
                if (!images.back().isNull())
                    break;
            }
            promise->set_value(std::move(images));
        });
        try {
            return drawn.get();
        } catch (const std::future_error&) {
            return std::vector<QImage>(); // the call was dropped at shut-down
        }
    };
}

app::Command iconCommand(app::Host& host, std::shared_ptr<FileIcons> icons, const char* name,
                         IconSize size)
{
    return {name, Window::Main, Thread::Tasks,
            app::answering([&host, icons, size](const Args& args, const Call&) -> Result<Json> {
                auto path = args.required<std::string>("path");
                if (!path)
                    return fail(path.error());
                // The lambda borrows path from this frame, which holds because awaitBlocking hands
                // back its result before the frame ends.
                auto png = host.runtime.awaitBlocking(
                    [&] { return icons->iconPng(*path, size); });
                // Having no icon is a normal answer, null, and not a failed command.
                return png ? Json(*png) : Json(nullptr);
            })};
}

} // namespace

Result<void> registerItems(app::Host& host)
{
    auto icons = std::make_shared<FileIcons>(guiDraw(host));
    if (auto added = host.commands.addAll(
            "items/icons", {iconCommand(host, icons, "get_file_icon", IconSize::Small),
                            iconCommand(host, icons, "get_file_icon_large", IconSize::Large),
                            iconCommand(host, icons, "get_file_icon_jumbo", IconSize::Jumbo)});
        !added)
        return added;

    // The roots are asked for on each use and not stored, so a file service registered after this
    // point is still found. While there is none, Shell refuses to open files, trash or launch.
    auto shell = std::make_shared<Shell>([&host]() -> std::shared_ptr<const files::AllowedRoots> {
        auto service = host.states.find<files::FileService>();
        return service ? service->sharedRoots() : nullptr;
    });
    return host.commands.addAll(
        "items/shell",
        {
            {"shell_open", Window::Main, Thread::Gui,
             app::answering([shell](const Args& args, const Call&) -> Result<Json> {
                 auto path = args.required<std::string>("path");
                 if (!path)
                     return fail(path.error());
                 // The command itself succeeds even when the open does not: the string is empty on
                 // success and holds the reason otherwise.
                 return Json(shell->open(*path));
             })},
            {"trash_item", Window::Main, Thread::Gui,
             app::answering([shell](const Args& args, const Call&) -> Result<Json> {
                 auto path = args.required<std::string>("path");
                 if (!path)
                     return fail(path.error());
                 return Json(shell->trash(*path));
             })},
            {"launch_app", Window::Main, Thread::Gui,
             app::answering([shell](const Args& args, const Call&) -> Result<Json> {
                 auto path = args.required<std::string>("path");
                 if (!path)
                     return fail(path.error());
                 // Absent args mean an empty list, while args that cannot be read as strings fail
                 // the command before anything starts.
                 auto list = args.optional<std::vector<std::string>>("args");
                 if (!list)
                     return fail(list.error());
                 return Json(shell->launch(*path, list->value_or(std::vector<std::string>())));
             })},
        });
}

} // namespace vantrel::items
