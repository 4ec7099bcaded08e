/*
 * Registers the command that takes a page bundle as text and answers whether its envelope is
 * valid. A missing or non-string bundle argument fails the call, while a malformed bundle still
 * gets a normal reply, one that carries ok false.
 */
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
                      app::answering([](const Args& args, const Call& call) -> Result<Json> {
                          // Read in place: the text can be hundreds of megabytes.
                          const Json& all = call.args;
                          const auto it = all.is_object() ? all.find("bundleJson") : all.end();
                          if (it == all.end() || !it->is_string()) {
                              // Fetching the argument as a std::string copies the text, so it is
                              // done only on this failing path, for its error message.
                              auto refused = args.required<std::string>("bundleJson");
                              return fail(refused ? "invalid args `bundleJson`" : refused.error());
                          }
                          return playerOpenReply(it->get_ref<const std::string&>());
                      })},
                 });
}

} // namespace vantrel::pages
