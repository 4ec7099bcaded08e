/*
 * Moves text, HTML, images and a private payload between page requests and the system clipboard.
 * Qt's clipboard belongs to the GUI thread, so every access goes through onGuiThread(), which
 * posts the work there and waits a limited time, while image decoding and encoding happen on the
 * calling thread. A counter raised by the clipboard's change signal numbers its states, and writes
 * and reads answer with that number. registerClipboardOps() offers all this as named operations
 * answering JSON.
 */
#include "files/clipboard.h"

#include "app/runtime.h"
#include "core/utf8.h"
#include "files/clipboard_image.h"
#include "windows/capture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QThread>
#include <QUrl>

#include <charconv>
#include <cstring>
#include <future>

namespace vantrel::files::clipboard {
namespace {

constexpr const char* kStartMarker = "<!--StartFragment-->";
constexpr const char* kEndMarker = "<!--EndFragment-->";

// The formats of one write, built off the GUI thread.
struct Formats
{
    QString text;
    QByteArray html;
    // MIME types with their bytes, put on the clipboard exactly as they stand here.
    std::vector<std::pair<QString, QByteArray>> raw;
};

// What an image read takes from the clipboard; decoding happens after, off the GUI thread.
struct ImageBytes
{
    // Png and Bitmap get their own treatment in readImage(); Other goes to the decoder as it came.
    enum class Kind { None, Png, Bitmap, Other } kind = Kind::None;
    QByteArray bytes;
};

// The first raster image type on offer that the decoder reads ("image/png" and the bitmap
// types count whatever the decoder's plug-ins are).
QString readableImageType(const QMimeData& mime)
{
    const auto readable = QImageReader::supportedMimeTypes();
    for (const QString& type : mime.formats()) {
        // Matched anywhere in the name, so compressed SVG types are passed over along with
        // image/svg+xml.
        if (!type.startsWith(QLatin1String("image/")) || type.contains(QLatin1String("svg")))
            continue;
        if (type == QLatin1String("image/png") || type == QLatin1String("image/bmp") ||
            readable.contains(type.toLatin1()))
            return type;
    }
    return {};
}

// Takes decimal digits with blanks around them and one leading plus: " +0105 " gives 105. An empty
// value, a minus, trailing text or a number beyond 64 bits gives nothing.
std::optional<std::uint64_t> parseOffset(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    // from_chars does not accept a plus sign itself.
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty())
        return std::nullopt;
    return n;
}

// The "Version:" header form: StartFragment and EndFragment are byte offsets into the data.
std::string fragmentByOffsets(const QByteArray& data)
{
    const std::string_view all(data.constData(), std::size_t(data.size()));
    // The offsets count bytes of the data as it came. Repairing bad bytes first could change the
    // length and shift them, so such data gives an empty fragment.
    if (!core::isValidUtf8(all))
        return {};
    std::optional<std::uint64_t> start, end;
    std::size_t pos = 0;
    // Ends once both offsets are known, so the markup behind a complete header is not searched for
    // keys.
    while (pos < all.size() && !(start && end)) {
        std::size_t eol = all.find('\n', pos);
        std::string_view line = all.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
        pos = eol == std::string_view::npos ? all.size() : eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        // Keeps what stands before a second colon: "105:x" counts as 105. Without one, find()
        // gives npos and the value stays whole.
        value = value.substr(0, value.find(':'));
        if (key != "StartFragment" && key != "EndFragment")
            continue;
        const auto n = parseOffset(value);
        // An unreadable number ends the search, but an offset found before it still counts.
        if (!n)
            break;
        (key == "StartFragment" ? start : end) = *n;
    }
    const std::uint64_t s = start.value_or(0);
    const std::uint64_t e = end.value_or(0);
    // A missing offset counts as 0 as long as the other was found. Without StartFragment the
    // fragment begins at byte 0; without EndFragment the result is empty whatever the start. With
    // 105 and 120 in 160 bytes, the 15 bytes from 105 on are taken.
    if (e < s || e > all.size() || (!start && !end))
        return {};
    // An offset may fall inside a multi-byte character, so the cut piece is sanitized again
    // although the whole was valid.
    return cutUtf8(core::sanitizeUtf8(all.substr(s, e - s)), kMaxHtmlBytes);
}


} // namespace

// The markers are what htmlFragment() looks for when reading the document back. The size limit
// applies to the fragment alone; the frame around it comes on top.
QByteArray htmlDocument(std::string_view fragment)
{
    QByteArray out("<html>\r\n<body>\r\n");
    out += kStartMarker;
    const std::string cut = cutUtf8(fragment, kMaxHtmlBytes);
    out.append(cut.data(), qsizetype(cut.size()));
    out += kEndMarker;
    out += "\r\n</body>\r\n</html>";
    return out;
}

// Data with a "Version:" header is cut by its offsets, other data by the markers. If either marker
// is missing, the whole text is the fragment.
std::string htmlFragment(const QByteArray& data)
{
    if (data.startsWith("Version:"))
        return fragmentByOffsets(data);
    std::string_view all(data.constData(), std::size_t(data.size()));
    const std::size_t start = all.find(kStartMarker);
    if (start != std::string_view::npos) {
        const std::size_t from = start + std::strlen(kStartMarker);
        // Searched from behind the start marker, so an end marker standing earlier is not taken
        // for the partner.
        const std::size_t end = all.find(kEndMarker, from);
        if (end != std::string_view::npos)
            all = all.substr(from, end - from);
    }
    return cutUtf8(core::sanitizeUtf8(all), kMaxHtmlBytes);
}

Clipboard::Clipboard(std::chrono::milliseconds guiWait)
    : m_guiWait(guiWait), m_seq(std::make_shared<std::atomic<std::uint64_t>>(0))
{
}

// Runs `work` on the GUI thread and hands back its result. A time-out does not cancel the queued
// work: a write reported as timed out may still reach the clipboard later. So `work` must own its
// data and not refer to the caller's locals, and this object must outlive it.
template <typename F>
auto Clipboard::onGuiThread(F work) -> Result<decltype(work())>
{
    using T = decltype(work());
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return fail("clipboard unavailable");
    auto run = [this, work = std::move(work)]() mutable {
        // Comes before the work, so a change made by the work itself can already be counted.
        watchChanges();
        return work();
    };
    // Posting and then waiting here would block the very thread that has to run the work.
    if (QThread::currentThread() == app->thread())
        return run();
    // Shared with the queued work, so a result that arrives after the time-out still has a promise
    // to go to.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    app::postTo(app, [promise, run = std::move(run)]() mutable { promise->set_value(run()); });
    // The GUI thread may be busy (a modal dialog, another program slow to hand over its
    // clipboard); the caller's page waits on us, so never longer than this.
    if (future.wait_for(m_guiWait) != std::future_status::ready)
        return fail("clipboard timed out");
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail("clipboard unavailable"); // the queued work was dropped at shut-down
    }
}

// Reached only through onGuiThread(), so m_watching is touched by one thread and needs no lock.
// Counting starts with the first clipboard access; earlier changes are not in the number. The
// connection holds the counter and not `this`, so it does not depend on this object's lifetime.
void Clipboard::watchChanges()
{
    if (std::exchange(m_watching, true))
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::dataChanged, clipboard,
                     [seq = m_seq] { seq->fetch_add(1); });
}

// Puts the given formats on the clipboard together and answers with the change number. An empty
// string counts as not given, so a request made only of empty fields fails and leaves the
// clipboard as it was.
Result<std::uint64_t> Clipboard::write(const WriteRequest& request)
{
    const auto given = [](const std::optional<std::string>& field) {
        return field && !field->empty();
    };
    if (!given(request.text) && !given(request.html) && !given(request.png) &&
        !given(request.vantrel))
        return fail("nothing to write to the clipboard");

    // Everything that can fail or take time happens before the clipboard is touched.
    Formats formats;
    std::vector<std::string> messages;
    if (given(request.png)) {
        auto prepared = prepareImage(*request.png);
        // An image that cannot be prepared at all ends the write here, so text given along with it
        // is not written either.
        if (!prepared)
            return fail(prepared.error());
        formats.raw.emplace_back(QStringLiteral("image/bmp"), bmpFile(prepared->image));
        // The bitmap is already in the list, so a missing PNG does not stop the write; its error
        // is kept for the end.
        if (!prepared->png.isEmpty())
            formats.raw.emplace_back(QStringLiteral("image/png"), std::move(prepared->png));
        else
            messages.push_back(prepared->pngError);
    }
    if (given(request.text))
        formats.text = QString::fromStdString(core::sanitizeUtf8(*request.text));
    if (given(request.html))
        formats.html = htmlDocument(*request.html);
    if (given(request.vantrel)) {
        QByteArray payload = QByteArray::fromStdString(*request.vantrel);
        // Ends the payload with a zero byte, which readSnapshot() takes off again.
        payload.append('\0');
        formats.raw.emplace_back(QString::fromLatin1(kPrivateMime), std::move(payload));
    }

    auto seq = onGuiThread([this, formats = std::move(formats)]() -> std::uint64_t {
        // One object carries all formats, because setMimeData() replaces the whole content of the
        // clipboard; it also takes ownership of the object.
        auto* mime = new QMimeData;
        if (!formats.text.isEmpty())
            mime->setText(formats.text);
        if (!formats.html.isEmpty())
            mime->setData(QStringLiteral("text/html"), formats.html);
        for (const auto& [type, bytes] : formats.raw)
            mime->setData(type, bytes);
        QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
        return m_seq->load();
    });
    if (!seq)
        return fail(seq.error());
    // The clipboard has been written by now. The caller still gets a failure, although the bitmap
    // and the other formats are in place.
    if (!messages.empty()) {
        std::string joined;
        for (const std::string& m : messages)
            joined += (joined.empty() ? "" : "; ") + m;
        return fail(joined);
    }
    return *seq;
}

// Never fails: when the GUI thread cannot be reached in time, the answer looks like an empty
// clipboard with the last counted number.
Snapshot Clipboard::readSnapshot()
{
    auto snapshot = onGuiThread([this]() -> Snapshot {
        Snapshot out;
        // Read in the same visit to the GUI thread as the content, so the number and the content
        // belong together.
        out.seq = m_seq->load();
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!mime)
            return out;
        if (mime->hasText()) {
            QString text = mime->text();
            // Text ends at the first zero character: "ab", a zero and "cd" are read as "ab".
            const qsizetype zero = text.indexOf(QChar(0));
            if (zero >= 0)
                text.truncate(zero);
            out.text = text.toStdString();
        }
        if (mime->hasHtml())
            out.html = htmlFragment(mime->html().toUtf8());
        const QString privateType = QString::fromLatin1(kPrivateMime);
        if (mime->hasFormat(privateType)) {
            QByteArray payload = mime->data(privateType);
            while (!payload.isEmpty() && payload.back() == '\0')
                payload.chop(1);
            out.vantrel = core::sanitizeUtf8(std::string_view(payload.constData(),
                                                              std::size_t(payload.size())));
        }
        out.hasImage = mime->hasImage() || !readableImageType(*mime).isEmpty();
        if (mime->hasUrls()) {
            for (const QUrl& url : mime->urls()) {
                // The list ends at the first URL that is not a local file: file, web address, file
                // gives one path.
                if (!url.isLocalFile())
                    break;
                out.files.push_back(url.toLocalFile().toStdString());
            }
        }
        return out;
    });
    if (snapshot)
        return std::move(*snapshot);
    Snapshot empty;
    empty.seq = m_seq->load();
    return empty;
}

// Copies the encoded bytes on the GUI thread, then decodes them and encodes a PNG data URL on the
// calling thread. PNG is preferred, then a bitmap, then whatever else the decoder reads. The last
// result is cached by its pixels, so reading the same image again skips the encoding.
Result<std::string> Clipboard::readImage()
{
    auto taken = onGuiThread([]() -> ImageBytes {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!mime)
            return {};
        if (mime->hasFormat(QStringLiteral("image/png")))
            return {ImageBytes::Kind::Png, mime->data(QStringLiteral("image/png"))};
        for (const char* type : {"image/bmp", "image/x-bmp"}) {
            if (mime->hasFormat(QString::fromLatin1(type)))
                return {ImageBytes::Kind::Bitmap, mime->data(QString::fromLatin1(type))};
        }
        const QString other = readableImageType(*mime);
        if (!other.isEmpty())
            return {ImageBytes::Kind::Other, mime->data(other)};
        return {};
    });
    if (!taken)
        return fail(taken.error());

    // Starts as a failure, so Kind::None needs no work in the switch and is reported by the check
    // behind it.
    Result<QImage> image = fail("no image on the clipboard");
    switch (taken->kind) {
    case ImageBytes::Kind::None:
        break;
    case ImageBytes::Kind::Png:
        if (taken->bytes.isEmpty())
            return fail("failed to read clipboard PNG data");
        image = decodeLimited(taken->bytes);
        if (!image)
            return fail("clipboard PNG could not be converted: " + image.error());
        break;
    case ImageBytes::Kind::Bitmap: {
        // A bitmap may come with its 14-byte file header or without. Removing it first gives
        // repairDibAlpha() the same layout in both cases.
        QByteArray dib = taken->bytes.startsWith("BM") ? taken->bytes.mid(14) : taken->bytes;
        // Must come before the header size is read from the first four bytes below.
        if (dib.size() < kDibHeaderSize)
            return fail("failed to read clipboard image data");
        repairDibAlpha(dib);
        QByteArray file(14, '\0');
        file[0] = 'B';
        file[1] = 'M';
        // The file header is rebuilt with the total size at byte 2 and the pixel offset at byte
        // 10, both little-endian. A 40-byte header with 16 bytes of pixels gives a total of 70 and
        // an offset of 54.
        const std::uint32_t total = std::uint32_t(14 + dib.size());
        const std::uint32_t headerSize = std::uint32_t(uchar(dib[0])) |
                                         std::uint32_t(uchar(dib[1])) << 8 |
                                         std::uint32_t(uchar(dib[2])) << 16 |
                                         std::uint32_t(uchar(dib[3])) << 24;
        // Colour tables are not written by 32-bit bitmaps; the pixels follow the header.
        const std::uint32_t offset = 14 + headerSize;
        for (int i = 0; i < 4; ++i) {
            file[2 + i] = char((total >> (8 * i)) & 0xff);
            file[10 + i] = char((offset >> (8 * i)) & 0xff);
        }
        image = decodeLimited(file + dib);
        if (!image)
            return fail("clipboard image could not be converted: " + image.error());
        break;
    }
    case ImageBytes::Kind::Other:
        image = decodeLimited(taken->bytes);
        if (!image)
            return fail("clipboard image could not be converted: " + image.error());
        break;
    }
    if (!image)
        return fail(image.error());
    if (image->width() == 0 || image->height() == 0)
        return fail("empty clipboard image");

    const QImage& pixels = *image;
    const QByteArray bytes(reinterpret_cast<const char*>(pixels.constBits()),
                           pixels.sizeInBytes());
    {
        std::lock_guard lock(m_cacheMutex);
        // The sides are compared as well as the bytes: a 2 by 8 and a 4 by 4 image of one colour
        // can have equal bytes.
        if (m_cache.width == pixels.width() && m_cache.height == pixels.height() &&
            m_cache.pixels == bytes)
            return m_cache.dataUrl;
    }
    auto url = capture::png_data_url(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                     std::uint32_t(pixels.width()), std::uint32_t(pixels.height()));
    if (!url)
        return fail("PNG encode failed");
    // The lock was not held while encoding, so other readers did not wait for it. Two reads at
    // once may both encode, and the later one's result stays in the cache.
    std::lock_guard lock(m_cacheMutex);
    m_cache = CachedImage{bytes, pixels.width(), pixels.height(), *url};
    return *url;
}

std::uint64_t Clipboard::sequence()
{
    // On the GUI thread, so changes another program made meanwhile have been counted.
    auto seq = onGuiThread([this] { return m_seq->load(); });
    return seq ? *seq : m_seq->load();
}

// The operations share ownership of the clipboard, so it lives as long as they are registered.
// `grantFiles` may be empty; then copied files are listed without a grant.
Result<void> registerClipboardOps(SyncOps& ops, std::shared_ptr<Clipboard> clipboard,
                                  GrantFiles grantFiles)
{
    // Numbers leave as doubles, which hold a count exactly up to 2^53.
    const auto number = [](std::uint64_t n) { return Json{{"value", double(n)}}; };
    const auto text = [](std::string value) { return Json{{"text", std::move(value)}}; };
    const auto written = [clipboard](WriteRequest request) { return clipboard->write(request); };

    std::pair<const char*, SyncOp> table[] = {
        {"clipboard_write",
         [=](const SyncRequest& r) {
             auto seq = written({r.text, r.html, r.png, r.vantrel});
             return seq ? number(*seq) : syncError(seq.error());
         }},
        {"clipboard_read",
         [clipboard, grantFiles](const SyncRequest&) {
             Snapshot s = clipboard->readSnapshot();
             // Done before the answer is returned, so the grant has been asked for by the time the
             // page learns the paths.
             if (grantFiles && !s.files.empty())
                 grantFiles(s.files);
             return Json{{"text", s.text},
                         {"html", s.html},
                         {"vantrel", s.vantrel ? Json(*s.vantrel) : Json(nullptr)},
                         {"hasImage", s.hasImage},
                         {"files", s.files},
                         {"seq", double(s.seq)}};
         }},
        {"clipboard_read_image",
         [=](const SyncRequest&) {
             auto url = clipboard->readImage();
             return url ? text(*url) : syncError(url.error());
         }},
        {"clipboard_seq", [=](const SyncRequest&) { return number(clipboard->sequence()); }},
        {"clipboard_read_text",
         [=](const SyncRequest&) { return text(clipboard->readSnapshot().text); }},
        {"clipboard_read_html",
         [=](const SyncRequest&) { return text(clipboard->readSnapshot().html); }},
        {"clipboard_image_sig",
         [=](const SyncRequest&) {
             // The signature is the change number, not a value worked out from pixels, so it costs
             // no decoding. Copying the same image again changes it.
             const Snapshot s = clipboard->readSnapshot();
             return text(s.hasImage ? std::to_string(s.seq) : "0");
         }},
        {"clipboard_write_text",
         [=](const SyncRequest& r) {
             // The fields are text, html, png and vantrel, in that order. They share one type, so
             // content put in the wrong place would still compile.
             auto seq = written({r.data, {}, {}, {}});
             return seq ? Json{{"ok", true}} : syncError(seq.error());
         }},
        {"clipboard_write_image",
         [=](const SyncRequest& r) {
             auto seq = written({{}, {}, r.data, {}});
             return seq ? Json{{"ok", true}} : syncError(seq.error());
         }},
    };
    // Stops at the first operation that cannot be added; those added before it stay registered.
    for (auto& [name, op] : table) {
        if (auto added = ops.add(name, std::move(op)); !added)
            return added;
    }
    return {};
}

} // namespace vantrel::files::clipboard
