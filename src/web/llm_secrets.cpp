/*
 * Keeps the provider keys in one JSON file, sealed value by value, and offers them to the page
 * through a read and a write command. Writing builds on reading: the present keys are opened, the
 * caller's changes laid over them, then all are sealed again and the file is replaced in one go.
 * The commands share one store object, which holds no keys between calls, so each call goes back
 * to the disk.
 */
#include "web/llm_secrets.h"

#include "app/host.h"
#include "files/fs_ops.h"
#include "platform/folders.h"
#include "platform/secret_store.h"

namespace vantrel::web {
namespace fs = std::filesystem;

namespace {

// Three keys and their JSON; a larger file is not ours to read.
constexpr std::size_t kMaxFileBytes = 1u << 20;

} // namespace

LlmSecrets::LlmSecrets(std::optional<fs::path> appData,
                       std::shared_ptr<platform::SecretStore> secrets)
    : m_appData(std::move(appData)), m_secrets(std::move(secrets))
{
}

std::optional<fs::path> LlmSecrets::path() const
{
    if (!m_appData)
        return std::nullopt;
    return *m_appData / kLlmSecretsFileName;
}

// Null means that there is no usable file; an object always has all the known names. `write`
// relies on this difference to know when it must start from blanks.
Json LlmSecrets::read() const
{
    const auto file = path();
    if (!file)
        return nullptr;
    const auto text = files::readRegularFile(*file, kMaxFileBytes);
    if (!text)
        return nullptr;
    auto parsed = parseJson(*text);
    if (!parsed || !parsed->is_object())
        return nullptr;
    // Built afresh from the known names, so other entries of the file are not returned and are
    // gone after the next write.
    Json keys = Json::object();
    for (const char* name : kKeyNames) {
        std::string value;
        const auto it = parsed->find(name);
        // A missing name or a value that is not text ends as '' and does not spoil the other keys.
        if (it != parsed->end() && it->is_string()) {
            value = it->get<std::string>();
            if (platform::SecretStore::isSealed(value)) {
                // One sealed with another key (another machine, a lost key) is as good as unset.
                auto opened = m_secrets->open(value);
                value = opened ? std::move(*opened) : std::string();
            }
            // A clear value from an older version reads as it is; the next write seals it.
        }
        keys[name] = std::move(value);
    }
    return keys;
}

Result<void> LlmSecrets::write(const Json& keys) const
{
    const auto file = path();
    if (!file)
        return fail("no application-data folder");
    Json merged = read();
    // The first write finds no file. The blanks give every name a string, which the
    // `get<std::string>` below needs.
    if (!merged.is_object()) {
        merged = Json::object();
        for (const char* name : kKeyNames)
            merged[name] = "";
    }
    // A file with `openaiKey` "a" and a call with `openaiKey` null and `geminiKey` "b" gives "a"
    // and "b", the third unchanged. Anything but an object changes no key, yet the file is still
    // written.
    if (keys.is_object()) {
        for (const char* name : kKeyNames) {
            const auto it = keys.find(name);
            if (it == keys.end() || it->is_null())
                continue;
            // A value that is not text is kept as its JSON text: 42 becomes "42".
            merged[name] = it->is_string() ? it->get<std::string>() : it->dump();
        }
    }
    Json stored = Json::object();
    for (const char* name : kKeyNames) {
        const std::string clear = merged[name].get<std::string>();
        // An empty key is stored as it is, without sealing; passing "" is therefore how the page
        // clears one.
        if (clear.empty()) {
            stored[name] = "";
            continue;
        }
        // All three are sealed before the disk is touched, so a failure at the last one leaves the
        // old file as it was.
        auto sealed = m_secrets->seal(clear);
        if (!sealed)
            return fail("the keys could not be sealed"); // never written in the clear
        stored[name] = std::move(*sealed);
    }
    std::error_code ignored;
    fs::create_directories(file->parent_path(), ignored); // a failure shows in the write
    if (auto written = files::writeFileAtomically(*file, stored.dump(2), 0600); !written)
        return fail("the keys file could not be written");
    return {};
}

Result<void> addLlmSecretsCommands(app::CommandRegistry& commands,
                                   std::shared_ptr<LlmSecrets> secrets)
{
    // Off the GUI thread: the disk and, on first use, the Secret Service may keep them waiting.
    return commands.addAll("web", {
        {"llm_secrets_read", app::Window::Main, app::Thread::Blocking,
         app::answering([secrets](const app::Args&, const app::Call&) -> Result<Json> {
             return secrets->read();
         })},
        {"llm_secrets_write", app::Window::Main, app::Thread::Blocking,
         app::answering([secrets](const app::Args& args, const app::Call&) -> Result<Json> {
             auto keys = args.required<Json>("keys");
             if (!keys)
                 return fail(keys.error());
             if (auto written = secrets->write(*keys); !written)
                 return fail(written.error());
             return Json(true);
         })},
    });
}

Result<void> registerLlmSecrets(app::Host& host)
{
    auto store = host.states.find<platform::SecretStore>();
    if (!store)
        return fail("llm secrets: the secret store is not registered");
    std::optional<fs::path> appData;
    // A missing folder does not stop the registration: reads then answer null and writes fail with
    // their own text.
    if (auto dir = platform::appDataDir())
        appData = *dir;
    return addLlmSecretsCommands(host.commands,
                                 std::make_shared<LlmSecrets>(std::move(appData), std::move(store)));
}

} // namespace vantrel::web
