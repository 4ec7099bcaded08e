#include "pages/area.h"

#include "app/commands.h"
#include "app/host.h"
#include "pages/player_open.h"

namespace vantrel::pages {

Result<void> registerArea(app::Host& host)
{
    using app::Args;
    using app::Call;
    return host.commands.addAll(
        "pages", {
                     {"player_open", app::Window::Main, app::Thread::Tasks,
                      app::answering([](const Args& args, const Call&) -> Result<Json> {
                          auto text = args.required<std::string>("bundleJson");
                          if (!text)
                              return fail(text.error());
                          return playerOpenReply(*text);
                      })},
                 });
}

} // namespace vantrel::pages
