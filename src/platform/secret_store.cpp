/*
 * Seals short texts with a master key and keeps that key in the Secret Service, or in a key file
 * when the service cannot be used. seal and open both get the key from key(), which loads it once
 * under the mutex through loadKey and then hands out copies from memory. Only seal may bring a new
 * key into being; open fails when there is none. cancel works from another thread while a load is
 * waiting on the bus. Key copies are wiped after use where the code holds them in buffers of its
 * own.
 */
#include "platform/secret_store.h"

#include "core/base64.h"
#include "core/log.h"
#include "platform/socket.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vantrel::platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPurpose = "master-key";
constexpr const char* kLabel = "Vantrel master key";
constexpr const char* kNoServiceWarning = "[secrets] no Secret Service; sealing with a key file";

const SecretSchema* masterKeySchema()
{
    static const SecretSchema schema = {
        SecretStore::kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

std::string systemError(int error)
{
    return std::strerror(error);
}

// Narrows a file this user owns to 0600 when others may read it.
void tighten(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077))
        (void)::fchmod(fd, 0600);
}

// True only when the text decodes to exactly N bytes; otherwise key is left untouched. The decoded
// copy is wiped on both paths.
template <std::size_t N> bool keyFromText(std::string_view text, std::array<unsigned char, N>& key)
{
    auto bytes = core::base64Decode(text);
    if (!bytes || bytes->size() != N) {
        if (bytes)
            sodium_memzero(bytes->data(), bytes->size());
        return false;
    }
    std::memcpy(key.data(), bytes->data(), N);
    sodium_memzero(bytes->data(), bytes->size());
    return true;
}

template <std::size_t N> std::string keyText(const std::array<unsigned char, N>& key)
{
    return core::base64Encode(
        std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// Overwrites the characters before clearing, because clear() alone would leave them in the buffer.
void wipe(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

} // namespace

// The Secret Service on the session bus, reached on first use. The shared session connection
// is told not to end the process when the bus goes away.
struct SecretStore::Service
{
    Service() { cancellable = g_cancellable_new(); }
    ~Service()
    {
        if (service)
            g_object_unref(service);
        g_object_unref(cancellable);
    }

    // Takes over the error: its message is copied before the error is freed and the pointer reset
    // to null, so the same variable can be used for the next call. The fallback covers a call that
    // failed without a message.
    static std::string takeError(GError*& error, const char* fallback)
    {
        std::string text = error && error->message ? error->message : fallback;
        g_clear_error(&error);
        return text;
    }

    Result<void> connect()
    {
        // Only a successful connection is kept, so after a failure the next call tries again.
        if (service)
            return {};
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
        if (!bus)
            return fail(takeError(error, "no session bus"));
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
        service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
        if (!service)
            return fail(takeError(error, "no Secret Service"));
        return {};
    }

    // The stored key text, nothing when none is stored; a failure when the service cannot
    // be reached.
    Result<std::optional<std::string>> lookup()
    {
        if (auto connected = connect(); !connected)
            return fail(connected.error());
        GHashTable* attributes =
            secret_attributes_build(masterKeySchema(), "purpose", kPurpose, nullptr);
        GError* error = nullptr;
        SecretValue* value = secret_service_lookup_sync(service, masterKeySchema(), attributes,
                                                        cancellable, &error);
        g_hash_table_unref(attributes);
        if (error)
            return fail(takeError(error, "lookup failed"));
        // A null value without an error means nothing is stored. loadKey treats this differently
        // from a failure: here it may adopt or create a key in the service, while a failure sends
        // it to the key file.
        if (!value)
            return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes belong to the value, so they are copied out before it is released.
        std::optional<std::string> text(std::string(bytes ? bytes : "", bytes ? length : 0));
        secret_value_unref(value);
        return text;
    }

    Result<void> store(const std::string& text)
    {
        if (auto connected = connect(); !connected)
            return fail(connected.error());
        GHashTable* attributes =
            secret_attributes_build(masterKeySchema(), "purpose", kPurpose, nullptr);
        SecretValue* value = secret_value_new(text.c_str(), gssize(text.size()), "text/plain");
        GError* error = nullptr;
        const gboolean stored = secret_service_store_sync(service, masterKeySchema(), attributes,
                                                          SECRET_COLLECTION_DEFAULT, kLabel, value,
                                                          cancellable, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        if (!stored)
            return fail(takeError(error, "store failed"));
        return {};
    }

    GCancellable* cancellable = nullptr;
    SecretService* service = nullptr;
    // Set by cancel, so that loadKey can tell a cancelled call from a service that is not there.
    std::atomic<bool> cancelled{false};
};

namespace {

// Missing and Malformed allow a new key file to be written; Unreadable does not, since the file
// may still hold a good key.
enum class KeyFileRead { Good, Missing, Malformed, Unreadable };

template <std::size_t N>
KeyFileRead readKeyFile(int folder, std::array<unsigned char, N>& key, int& error)
{
    // A symbolic link fails to open and so counts as Unreadable, not Missing. O_NONBLOCK keeps a
    // named pipe under this name from hanging the open; the regular-file check below then refuses
    // it.
    UniqueFd fd(::openat(folder, SecretStore::kKeyFileName,
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        error = errno;
        return errno == ENOENT ? KeyFileRead::Missing : KeyFileRead::Unreadable;
    }
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = EINVAL;
        return KeyFileRead::Unreadable;
    }
    // One byte more than a key, so that a longer file shows itself: with N = 32, a 33-byte file
    // fills the buffer and is Malformed, as is a 31-byte one that ends early.
    std::array<unsigned char, N + 1> buffer{};
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return KeyFileRead::Unreadable;
        }
        if (n == 0 || (got += std::size_t(n)) == buffer.size())
            break;
    }
    KeyFileRead result = KeyFileRead::Malformed;
    if (got == N) {
        std::memcpy(key.data(), buffer.data(), N);
        // Works on the open descriptor, so it affects the very file that was read.
        tighten(fd.get());
        result = KeyFileRead::Good;
    }
    sodium_memzero(buffer.data(), buffer.size());
    return result;
}

// A temporary file beside the key (the name the file service keeps for the host), written
// 0600, flushed and renamed over it.
template <std::size_t N>
Result<void> writeKeyFile(int folder, const std::array<unsigned char, N>& key)
{
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    // Eight random bytes give 16 hex digits, plus the terminating zero.
    std::array<char, 17> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    const std::string temp = "." + std::string(SecretStore::kKeyFileName) + ".tmp-" + hex.data();
    // O_EXCL makes the open fail if the name is taken, so an existing file is never written into.
    UniqueFd fd(::openat(folder, temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return fail(systemError(errno));
    std::size_t written = 0;
    // A write may take fewer bytes than asked, so it goes on from where the last one stopped.
    while (written < N) {
        const ssize_t n = ::write(fd.get(), key.data() + written, N - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string why = n < 0 ? systemError(errno) : "short write";
            ::unlinkat(folder, temp.c_str(), 0);
            return fail(why);
        }
        written += std::size_t(n);
    }
    // The data is flushed before the rename; the other way round, a crash could leave the key's
    // name on a file without its contents.
    if (::fsync(fd.get()) != 0 ||
        ::renameat(folder, temp.c_str(), folder, SecretStore::kKeyFileName) != 0) {
        // Read before the unlink, which may change errno.
        const std::string why = systemError(errno);
        ::unlinkat(folder, temp.c_str(), 0);
        return fail(why);
    }
    (void)::fsync(folder);
    return {};
}

// The folder of the key file, made with its parents when missing; -1 when it cannot be opened.
int openKeyFolder(const fs::path& folder)
{
    // The error is ignored because the open below fails too if the folder is not there.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

SecretStore::SecretStore(Options options)
    : m_options(std::move(options)), m_service(std::make_unique<Service>())
{
}

SecretStore::~SecretStore()
{
    if (m_key)
        sodium_memzero(m_key->data(), m_key->size());
}

bool SecretStore::isSealed(std::string_view text)
{
    return text.substr(0, kSealedPrefix.size()) == kSealedPrefix;
}

SecretStore::Source SecretStore::source() const
{
    // Waits while another thread is loading the key, since key() holds this mutex throughout.
    std::lock_guard lock(m_mutex);
    return m_source;
}

void SecretStore::cancel()
{
    // Takes no lock: key() may hold the mutex during a blocking bus call, and this has to
    // interrupt it. The flag is set before the cancellable, so once the interrupted call returns,
    // loadKey already sees it.
    m_service->cancelled.store(true);
    g_cancellable_cancel(m_service->cancellable);
}

void SecretStore::warn(std::string_view line) const
{
    if (m_options.log)
        m_options.log(line);
    else
        logLine(line);
}

Result<SecretStore::Key> SecretStore::key(bool create)
{
    std::lock_guard lock(m_mutex);
    // Comes before the cancelled check, so a key that is already loaded stays usable after
    // cancel().
    if (m_key)
        return *m_key;
    if (m_service->cancelled.load())
        return fail("the secret store has closed");
    auto loaded = loadKey(create);
    // Only success is remembered; after a failure the next call loads again.
    if (loaded)
        m_key = *loaded;
    return loaded;
}

// Runs with the mutex held by key(). The order is: a valid key from the service, then a key file
// moved into the service, then a new key stored there. If the service fails at lookup or at store,
// the key file is read instead, or written when create is set.
Result<SecretStore::Key> SecretStore::loadKey(bool create)
{
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0)
        return fail("libsodium could not be initialised");
    Key key{};
    std::optional<UniqueFd> folder;
    auto keyFolder = [&]() -> int {
        // Opened on first use and kept for the rest of the load. A key found in the service
        // returns before this runs, so no folder is created for it.
        if (!folder && m_options.keyFileFolder)
            folder.emplace(openKeyFolder(*m_options.keyFileFolder));
        return folder ? folder->get() : -1;
    };

    if (m_options.useSecretService) {
        auto found = m_service->lookup();
        if (found && *found && keyFromText(**found, key)) {
            wipe(**found);
            m_source = Source::SecretService;
            return key;
        }
        if (found) {
            if (*found)
                wipe(**found);
            // None stored yet (or a damaged entry): a key file from a run without the
            // service moves in, so what it sealed still opens; else a new key.
            int error = 0;
            const bool adopted =
                keyFolder() >= 0 && readKeyFile(keyFolder(), key, error) == KeyFileRead::Good;
            if (!adopted && !create)
                return fail("no master key yet");
            if (!adopted)
                randombytes_buf(key.data(), key.size());
            std::string text = keyText(key);
            auto stored = m_service->store(text);
            wipe(text);
            if (stored) {
                // The file goes only after the service has taken the key; before that it may be
                // the only copy.
                if (adopted)
                    (void)::unlinkat(keyFolder(), kKeyFileName, 0);
                m_source = Source::SecretService;
                return key;
            }
        }
        // Without this check a cancelled bus call would look like a missing service, and the code
        // below could write a key file while the store is closing.
        if (m_service->cancelled.load())
            return fail("the secret store has closed");
    }

    if (!std::exchange(m_warned, true))
        warn(kNoServiceWarning);
    if (!m_options.keyFileFolder)
        return fail("no application-data folder for the key file");
    if (keyFolder() < 0)
        return fail("key folder: " + systemError(errno));
    int error = 0;
    switch (readKeyFile(keyFolder(), key, error)) {
    case KeyFileRead::Good:
        m_source = Source::KeyFile;
        return key;
    case KeyFileRead::Unreadable:
        return fail(std::string(kKeyFileName) + ": " + systemError(error));
    case KeyFileRead::Missing:
    case KeyFileRead::Malformed:
        // A caller that only wants to open a value gains nothing from a new key, so none is made
        // for it.
        if (!create)
            return fail("no master key yet");
        break;
    }
    // Nothing sealed with a missing or damaged key could be opened again: a new one.
    randombytes_buf(key.data(), key.size());
    // The key is returned only once it is on disk; otherwise values would be sealed with a key
    // that is gone at the next start.
    if (auto written = writeKeyFile(keyFolder(), key); !written)
        return fail(std::string(kKeyFileName) + ": " + written.error());
    m_source = Source::KeyFile;
    return key;
}

// The result is the prefix followed by the base64 of nonce, authentication tag and encrypted text,
// in that order. A fresh random nonce goes into each value, so the same text sealed twice gives
// different results.
Result<std::string> SecretStore::seal(std::string_view text)
{
    auto k = key(true);
    if (!k)
        return fail(k.error());
    // With a 24-byte nonce and a 16-byte tag, a 5-byte text makes a box of 45 bytes, which is 60
    // base64 characters.
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    // Writes the tag and the encrypted text after the nonce, which is read from the front of the
    // same buffer.
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(text.data()), text.size(), out,
                          k->data());
    // Clears this call's copy; the store keeps its own in m_key.
    sodium_memzero(k->data(), k->size());
    return std::string(kSealedPrefix) + core::base64Encode(box);
}

// Undoes seal. The format and length are checked before the key is asked for, so a damaged value
// fails without touching the Secret Service or the key file.
Result<std::string> SecretStore::open(std::string_view sealed)
{
    if (!isSealed(sealed))
        return fail("not a sealed value");
    auto box = core::base64Decode(sealed.substr(kSealedPrefix.size()));
    if (!box)
        return fail("damaged sealed value: " + box.error());
    // Guards the subtraction below, which would wrap round for a shorter box. Exactly 40 bytes is
    // allowed and is a sealed empty text.
    if (box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return fail("damaged sealed value: too short");
    auto k = key(false);
    if (!k)
        return fail(k.error());
    const auto* in = reinterpret_cast<const unsigned char*>(box->data());
    std::string clear(box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The tag is verified first, so a wrong key and a single changed byte both end in the same
    // failure, and no partial text is returned.
    const int opened = crypto_secretbox_open_easy(
        reinterpret_cast<unsigned char*>(clear.data()), in + crypto_secretbox_NONCEBYTES,
        box->size() - crypto_secretbox_NONCEBYTES, in, k->data());
    sodium_memzero(k->data(), k->size());
    if (opened != 0)
        return fail("the sealed value does not open with this key");
    return clear;
}

} // namespace vantrel::platform
