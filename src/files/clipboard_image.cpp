/*
 * Turns a base64 image data URL into an RGBA picture within the pixel limit plus PNG bytes, and
 * lays pictures out as 32-bit bitmap blocks. prepareImage checks the URL and hands the bytes to
 * decodeLimited, which recognises the format from the content and sends an oversized PNG through
 * libpng into RowDownscaler, and other input through Qt. dibV5 and bmpFile start from a finished
 * picture, while repairDibAlpha edits an existing block in place. The functions share no mutable
 * state, and decoding failures travel back as Result messages.
 */
#include "files/clipboard_image.h"

#include "core/base64.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace vantrel::files::clipboard {
namespace {

// Formats other than PNG are decoded by Qt, which may hold the full-size picture for a moment
// before scaling; this bounds that moment (the PNG path never needs it).
constexpr int kDecoderAllocationLimitMb = 512;

// One output pixel's share of the source: weights[k] applies to source index first + k, and the
// weights add up to about 1 so flat areas keep their value.
struct Taps
{
    int first = 0;
    std::vector<float> weights;
};

// Triangle filter taps for one axis; when shrinking, the filter widens with the ratio so every
// source pixel contributes.
std::vector<Taps> triangleTaps(int from, int to)
{
    // Shrinking 4 to 2 gives ratio and support 2. Output 0 has its centre at 1 and covers sources
    // 0 to 2 with weights 0.75, 0.75, 0.25, which divided by their sum 1.75 become about 0.43,
    // 0.43, 0.14.
    const double ratio = double(from) / double(to);
    const double scale = std::max(1.0, ratio);
    const double support = scale;
    std::vector<Taps> out(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i) {
        const double center = (i + 0.5) * ratio;
        // Clipping the range at the edges drops taps outside the image; dividing by the sum
        // afterwards makes up for them, so borders don't darken.
        const int left = std::max(0, int(std::floor(center - support)));
        const int right = std::min(from, int(std::ceil(center + support)));
        Taps& taps = out[std::size_t(i)];
        taps.first = left;
        double sum = 0;
        for (int j = left; j < right; ++j) {
            const double w = std::max(0.0, 1.0 - std::abs((j + 0.5 - center) / scale));
            taps.weights.push_back(float(w));
            sum += w;
        }
        // Keeps the division below from meeting a zero sum by giving a single source pixel the
        // full weight.
        if (sum <= 0) {
            taps.first = std::clamp(int(center), 0, from - 1);
            taps.weights.assign(1, 1.0f);
            continue;
        }
        for (float& w : taps.weights)
            w = float(w / sum);
    }
    return out;
}

// Takes source rows in order and writes the smaller image as soon as the rows each output
// row needs have arrived; only a few resampled rows are held at a time.
class RowDownscaler
{
public:
    RowDownscaler(QSize from, QSize to)
        : m_out(to, QImage::Format_RGBA8888),
          m_horizontal(triangleTaps(from.width(), to.width())),
          m_vertical(triangleTaps(from.height(), to.height()))
    {
    }

    bool ok() const { return !m_out.isNull(); }

    // Resamples one source row horizontally, then lets flush write whatever output rows it
    // completes. Rows must come top to bottom, each with four bytes for every source pixel,
    // because the row's index is taken from m_received alone.
    void push(const uchar* rgba)
    {
        const int width = m_out.width();
        // Kept as unrounded floats at the output width, so rounding happens once, after the
        // vertical pass.
        std::vector<float> row(std::size_t(width) * 4);
        for (int x = 0; x < width; ++x) {
            const Taps& taps = m_horizontal[std::size_t(x)];
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const uchar* p = rgba + std::size_t(taps.first + int(k)) * 4;
                for (int c = 0; c < 4; ++c)
                    acc[c] += taps.weights[k] * p[c];
            }
            std::copy(acc, acc + 4, row.begin() + std::ptrdiff_t(x) * 4);
        }
        m_rows.push_back(std::move(row));
        ++m_received;
        flush();
    }

    // Call only after the last source row has been pushed: output rows are filled as their sources
    // arrive, and the picture is moved out of the scaler.
    QImage take() { return std::move(m_out); }

private:
    // Writes output rows until one needs a source row that hasn't arrived. In the 4 to 2 case, row
    // 0 needs sources 0 to 2 and is written on the third push; row 1 needs 1 to 3 and waits for
    // the fourth.
    void flush()
    {
        const int width = m_out.width();
        while (m_next < m_out.height()) {
            const Taps& taps = m_vertical[std::size_t(m_next)];
            if (taps.first + int(taps.weights.size()) > m_received)
                return;
            uchar* out = m_out.scanLine(m_next);
            for (int i = 0; i < width * 4; ++i) {
                float acc = 0;
                // Taps use source indices, so m_base is subtracted to find the row in the deque.
                // This relies on m_base moving together with each pop_front.
                for (std::size_t k = 0; k < taps.weights.size(); ++k)
                    acc += taps.weights[k] * m_rows[std::size_t(taps.first + int(k) - m_base)][std::size_t(i)];
                // Float weights can add up to slightly more or less than 1, so the value is
                // clamped before it is narrowed to a byte, where 256 would wrap to 0.
                out[i] = uchar(std::clamp(std::lround(acc), 0L, 255L));
            }
            ++m_next;
            // The first tap never moves backwards from one output row to the next, so rows before
            // the next one's first tap can go. After the last output row, everything held is
            // released.
            const int keepFrom = m_next < m_out.height()
                                     ? m_vertical[std::size_t(m_next)].first
                                     : m_received;
            while (m_base < keepFrom && !m_rows.empty()) {
                m_rows.pop_front();
                ++m_base;
            }
        }
    }

    QImage m_out;
    std::vector<Taps> m_horizontal;
    std::vector<Taps> m_vertical;
    std::deque<std::vector<float>> m_rows;
    int m_base = 0;     // source index of m_rows.front()
    int m_received = 0; // source rows pushed
    int m_next = 0;     // next output row
};

// Serves libpng both as the byte source and as the place for the error text, so it must outlive
// the png struct that points to it.
struct PngInput
{
    const uchar* data;
    std::size_t size;
    std::size_t pos = 0;
    std::string error;
};

void pngRead(png_structp png, png_bytep out, png_size_t count)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    // pos never exceeds size, so the subtraction can't wrap, whereas pos + count could. png_error
    // doesn't return, so the copy runs only when enough bytes remain.
    if (input->size - input->pos < count)
        png_error(png, "unexpected end of PNG data");
    std::memcpy(out, input->data + input->pos, count);
    input->pos += count;
}

// libpng requires its error handler not to return. The message is copied first, then the jump
// lands at the setjmp in decodePngInto.
[[noreturn]] void pngFail(png_structp png, png_const_charp message)
{
    static_cast<PngInput*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// Drops warnings; without a handler libpng would print them to stderr.
void pngWarn(png_structp, png_const_charp) {}

// Holds what changes after setjmp. The object lives on the heap and the pointer to it is set
// beforehand, so after a longjmp the pointer is still valid and the scaler and row are freed
// normally.
struct PngJob
{
    std::unique_ptr<RowDownscaler> scaler;
    std::vector<uchar> row;
};

// A PNG decoded row by row into an image of `to`: the full-size picture is never held.
Result<QImage> decodePngInto(const QByteArray& bytes, QSize to)
{
    PngInput input{reinterpret_cast<const uchar*>(bytes.constData()), std::size_t(bytes.size())};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, pngFail, pngWarn);
    if (!png)
        return fail("PNG decoder unavailable");
    png_infop info = png_create_info_struct(png);
    auto job = std::make_unique<PngJob>();
    // Every later libpng error, including the png_error calls below, comes back here with a
    // non-zero result, so this one branch frees the structs.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return fail(input.error.empty() ? "PNG decode failed" : input.error);
    }
    png_set_read_fn(png, &input, pngRead);
    png_read_info(png, info);
    const QSize from(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)));
    // Interlaced rows arrive over several passes, but the scaler needs finished rows in order.
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        png_error(png, "interlaced PNG too large for the clipboard");
    // These transforms bring palette, grey, 16-bit and opaque PNGs to 8-bit RGBA. They must be set
    // before png_read_update_info, which recalculates the row size checked next.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(from.width()) * 4)
        png_error(png, "unexpected PNG row layout");
    job->scaler = std::make_unique<RowDownscaler>(from, to);
    if (!job->scaler->ok())
        png_error(png, "out of memory for the scaled image");
    job->row.resize(std::size_t(from.width()) * 4);
    for (int y = 0; y < from.height(); ++y) {
        png_read_row(png, job->row.data(), nullptr);
        job->scaler->push(job->row.data());
    }
    // Reading stops after the last pixel row, so chunks that follow the image data are not
    // examined.
    png_destroy_read_struct(&png, &info, nullptr);
    return job->scaler->take();
}

Result<QByteArray> encodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return fail("PNG encode failed");
    return bytes;
}

// Changes only A to Z, so the result doesn't depend on the locale and other bytes pass through.
std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Stores the low byte first, as bitmap headers need on any host: 0x1234 becomes 34 12. The array
// must already reach past at + 1.
void putU16(QByteArray& out, int at, std::uint16_t v)
{
    out[at] = char(v & 0xff);
    out[at + 1] = char(v >> 8);
}

void putU32(QByteArray& out, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((v >> (8 * i)) & 0xff);
}

std::uint32_t getU32(const QByteArray& in, int at)
{
    std::uint32_t v = 0;
    // The uchar cast matters where char is signed: a byte of 0xFF would otherwise extend to
    // 0xFFFFFFFF and overwrite the higher bytes.
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(uchar(in[at + i])) << (8 * i);
    return v;
}

} // namespace

QSize limitedSize(QSize size)
{
    const std::uint64_t pixels = std::uint64_t(size.width()) * std::uint64_t(size.height());
    if (size.width() <= 0 || size.height() <= 0 || pixels <= kMaxPixels)
        return size;
    // The square root shares the reduction between both sides: 8000 x 8000 is 64,000,000 pixels,
    // the factor is about 0.7071, and the result is 5656 x 5656, or 31,990,336 pixels.
    const double factor = std::sqrt(double(kMaxPixels) / double(pixels));
    return QSize(std::max(1, int(std::floor(size.width() * factor))),
                 std::max(1, int(std::floor(size.height() * factor))));
}

QImage downscale(const QImage& image, QSize to)
{
    // The scaler reads four bytes per pixel, so the conversion must come before any row is pushed.
    const QImage source = image.convertToFormat(QImage::Format_RGBA8888);
    if (source.size() == to)
        return source;
    RowDownscaler scaler(source.size(), to);
    if (!scaler.ok())
        return {};
    for (int y = 0; y < source.height(); ++y)
        scaler.push(source.constScanLine(y));
    return scaler.take();
}

Result<QImage> decodeLimited(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kDecoderAllocationLimitMb);
    const QByteArray format = reader.format();
    if (format.isEmpty())
        return fail(reader.errorString().toStdString());
    // Tested on the detected format, so an SVG labelled as another image type is refused here too.
    if (format.startsWith("svg"))
        return fail("cannot rasterize SVG for the clipboard");
    // The header tells the size; nothing is decoded before the limit is applied.
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        return fail(reader.errorString().toStdString());
    const QSize kept = limitedSize(full);
    if (kept != full && format == "png")
        return decodePngInto(bytes, kept);
    // Has to be set before read(), since it tells the decoder which size to deliver.
    if (kept != full)
        reader.setScaledSize(kept);
    QImage image = reader.read();
    if (image.isNull())
        return fail(reader.errorString().toStdString());
    image = image.convertToFormat(QImage::Format_RGBA8888);
    // Covers a decoder that delivers a size other than the one asked for.
    if (image.size() != kept)
        image = downscale(image, kept);
    return image;
}

Result<PreparedImage> prepareImage(std::string_view dataUrl)
{
    const std::size_t comma = dataUrl.find(',');
    if (comma == std::string_view::npos)
        return fail("invalid image data URL");
    // Only the header is lowercased, so "DATA:IMAGE/PNG;BASE64" is accepted; Base64 data is
    // case-sensitive and stays as it is.
    const std::string header = asciiLower(dataUrl.substr(0, comma));
    if (!header.starts_with("data:image/"))
        return fail("clipboard write expects an image data URL");
    if (header.find(";base64") == std::string::npos)
        return fail("clipboard write expects a base64 image data URL");
    if (header.starts_with("data:image/svg"))
        return fail("cannot rasterize SVG for the clipboard");
    auto decoded = core::base64Decode(trimmed(dataUrl.substr(comma + 1)));
    if (!decoded)
        return fail(decoded.error());
    const QByteArray bytes = QByteArray::fromStdString(*decoded);
    auto image = decodeLimited(bytes);
    if (!image)
        return fail(image.error());

    PreparedImage prepared{std::move(*image), {}, {}};
    // A PNG kept at its own size goes on the clipboard exactly as given.
    if (header.starts_with("data:image/png")) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader asPng(&buffer, "png");
        // Differing sizes mean the picture was reduced while decoding, so the given bytes no
        // longer match it and a new PNG is encoded below.
        if (asPng.size() == prepared.image.size()) {
            prepared.png = bytes;
            return prepared;
        }
    }
    // An encoding failure doesn't fail the call: png stays empty and pngError says why, leaving
    // the picture usable for the bitmap.
    auto png = encodePng(prepared.image);
    if (png)
        prepared.png = std::move(*png);
    else
        prepared.pngError = "PNG encode: " + png.error();
    return prepared;
}

QByteArray dibV5(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    const int width = image.width();
    const int height = image.height();
    const qsizetype rowBytes = qsizetype(width) * 4;
    // Zero filling supplies the header fields not set below, such as resolution and colour counts.
    // Rows of 4-byte pixels already meet the bitmap's 4-byte alignment, so they need no padding.
    QByteArray out(kDibHeaderSize + rowBytes * height, '\0');
    putU32(out, 0, kDibHeaderSize);
    putU32(out, 4, std::uint32_t(width));
    putU32(out, 8, std::uint32_t(height)); // positive: bottom-up rows
    putU16(out, 12, 1);
    putU16(out, 14, 32);
    putU32(out, 16, 3); // BI_BITFIELDS
    putU32(out, 20, std::uint32_t(rowBytes * height));
    // The red, green, blue and alpha masks apply to a pixel read as a little-endian 32-bit number,
    // which makes the byte order in memory blue, green, red, alpha. They must agree with the copy
    // loop below.
    putU32(out, 40, 0x00FF0000);
    putU32(out, 44, 0x0000FF00);
    putU32(out, 48, 0x000000FF);
    putU32(out, 52, 0xFF000000);
    putU32(out, 56, 0x73524742); // LCS_sRGB
    putU32(out, 108, 4);         // LCS_GM_IMAGES
    char* pixels = out.data() + kDibHeaderSize;
    for (int y = 0; y < height; ++y) {
        // The last picture row is stored first, to match the positive height. An RGBA pixel 10 20
        // 30 FF is written as 30 20 10 FF.
        const uchar* in = image.constScanLine(height - 1 - y);
        char* row = pixels + rowBytes * y;
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = char(in[x * 4 + 2]);
            row[x * 4 + 1] = char(in[x * 4 + 1]);
            row[x * 4 + 2] = char(in[x * 4 + 0]);
            row[x * 4 + 3] = char(in[x * 4 + 3]);
        }
    }
    return out;
}

QByteArray bmpFile(const QImage& image)
{
    const QByteArray dib = dibV5(image);
    QByteArray out(14, '\0');
    out[0] = 'B';
    out[1] = 'M';
    putU32(out, 2, std::uint32_t(14 + dib.size()));
    // Pixels start at byte 14 + 124 = 138, directly after the headers, because the masks sit
    // inside the V5 header. A 2 x 2 picture gives a file of 138 + 16 = 154 bytes.
    putU32(out, 10, 14 + kDibHeaderSize);
    return out + dib;
}

void repairDibAlpha(QByteArray& dib)
{
    if (dib.size() < kDibHeaderSize)
        return;
    const std::uint16_t bitCount = std::uint16_t(uchar(dib[14]) | (uchar(dib[15]) << 8));
    // Compression 0 is BI_RGB. Blocks of another depth, compression or alpha mask stay untouched,
    // and so does one already changed here, since its compression is now 3.
    if (bitCount != 32 || getU32(dib, 16) != 0 || getU32(dib, 52) != 0xFF000000)
        return;
    putU32(dib, 16, 3);
    // With BI_BITFIELDS the masks define the channels, so all-zero colour masks would leave no
    // colour; masks that are already set are kept.
    if (getU32(dib, 40) == 0 && getU32(dib, 44) == 0 && getU32(dib, 48) == 0) {
        putU32(dib, 40, 0x00FF0000);
        putU32(dib, 44, 0x0000FF00);
        putU32(dib, 48, 0x000000FF);
    }
}

std::string cutUtf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    std::size_t end = limit;
    // text[end] is the first byte left out; while it is a continuation byte (10xxxxxx), the cut
    // would split a character. For bytes 61 C3 A9 and limit 2, A9 moves the cut back to 1 and only
    // 61 remains.
    while (end > 0 && (uchar(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

} // namespace vantrel::files::clipboard
