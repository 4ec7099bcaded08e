#pragma once

// The system clipboard behind the file service's clipboard operations. Everything a paste needs
// is read in one pass, and a copy puts text, HTML, the image (PNG and a 32-bit bitmap) and the
// program's private format on the clipboard in one go, so formats never mix between copies.
//
// QClipboard lives on the GUI thread. The file service serves each request on a thread of its
// own, so every operation hands its clipboard step to the GUI thread and waits a bounded time;
// image decoding and encoding stay on the service thread.

#include "core/result.h"
#include "files/sync_request.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::files::clipboard {

inline constexpr const char* kPrivateMime = "application/x-vantrel-clipboard-v1";

struct WriteRequest
{
    std::optional<std::string> text, html, png, vantrel;
};

struct Snapshot
{
    std::string text;
    std::string html;
    std::optional<std::string> vantrel;
    bool hasImage = false;
    std::vector<std::string> files;
    std::uint64_t seq = 0;
};

// The HTML document a fragment is offered in, with the fragment markers other programs honour.
QByteArray htmlDocument(std::string_view fragment);
// The fragment of clipboard HTML: the offsets of a "Version:" header when there is one, else
// the part between the fragment markers, else the whole text; at most kMaxHtmlBytes.
std::string htmlFragment(const QByteArray& data);

class Clipboard
{
public:
    explicit Clipboard(std::chrono::milliseconds guiWait = std::chrono::seconds(10));

    // Succeeds with the change counter after the write.
    [[nodiscard]] Result<std::uint64_t> write(const WriteRequest& request);
    // Never fails: an unreachable clipboard reads as empty.
    Snapshot readSnapshot();
    // The clipboard image as a PNG data URL.
    [[nodiscard]] Result<std::string> readImage();
    // Counts the clipboard's changes (ours and other programs') since the first operation.
    std::uint64_t sequence();

private:
    template <typename F>
    auto onGuiThread(F work) -> Result<decltype(work())>;
    void watchChanges(); // GUI thread

    std::chrono::milliseconds m_guiWait;
    std::shared_ptr<std::atomic<std::uint64_t>> m_seq;
    bool m_watching = false; // GUI thread only

    struct CachedImage
    {
        QByteArray pixels;
        int width = 0;
        int height = 0;
        std::string dataUrl;
    };
    std::mutex m_cacheMutex;
    CachedImage m_cache;
};

// clipboard_write, clipboard_read, clipboard_read_image, clipboard_seq and the legacy five.
// `grantFiles` receives the local files clipboard_read hands the page.
using GrantFiles = std::function<void(const std::vector<std::string>& files)>;
Result<void> registerClipboardOps(SyncOps& ops, std::shared_ptr<Clipboard> clipboard,
                                  GrantFiles grantFiles = {});

} // namespace vantrel::files::clipboard
