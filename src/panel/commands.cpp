/*
 * Registers the panel area's two listing commands, which ignore their arguments and are open to
 * the main and the float window. Each call looks up the application-data folder afresh and passes
 * the result on as it is, so a failed lookup becomes a fault inside the listing's reply instead of
 * a rejected command.
 */
#include "panel/commands.h"

#include "app/host.h"
#include "panel/panel_skins.h"
#include "panel/panel_widget_plugins.h"
#include "platform/folders.h"

namespace vantrel::panel {

Result<void> registerArea(app::Host& host)
{
    using app::Args;
    using app::Call;
    const app::Windows windows = app::Window::Main | app::Window::Float;
    return host.commands.addAll("panel",
                                {
                                    {"panel_skin_list", windows, app::Thread::Blocking,
                                     app::answering([](const Args&, const Call&) -> Result<Json> {
                                         return listSkins(platform::appDataDir());
                                     })},
                                    {"panel_widget_plugin_list", windows, app::Thread::Blocking,
                                     app::answering([](const Args&, const Call&) -> Result<Json> {
                                         return listWidgetPlugins(platform::appDataDir());
                                     })},
                                });
}

} // namespace vantrel::panel
