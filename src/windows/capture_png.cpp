#include "windows/capture_png.h"

#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <thread>
#include <vector>
#include <zlib.h>

namespace vantrel::capture {
namespace {

// Below this many rows a strip's set-up outweighs what another thread saves.
constexpr int kLeastRowsPerStrip = 32;
constexpr unsigned kMostThreads = 8;
constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kFilterUp = 2;

void putU32(std::string& out, std::uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// A chunk whose data are the pieces one after the other.
void putChunk(std::string& out, const char* type, std::initializer_list<std::string_view> data)
{
    std::size_t length = 0;
    for (const std::string_view piece : data)
        length += piece.size();
    putU32(out, std::uint32_t(length));
    const std::size_t typeAt = out.size();
    out.append(type, 4);
    for (const std::string_view piece : data)
        out += piece;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    putU32(out, std::uint32_t(crc32_z(0, bytes, 4 + length)));
}

// One strip's share of the zlib stream.
struct Strip
{
    int first = 0; // rows of the area
    int end = 0;
    std::string deflated;
    uLong adler = 1;
    std::uint64_t rawLength = 0; // filtered bytes fed to the compressor
    bool ok = false;
};

// Whether the source's 32-bit pixels can be written as they stand (0xAARRGGBB words whose
// colour needs no unpremultiplying), rather than through Qt's conversion.
bool isPlainWords(QImage::Format format, bool opaque)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           (format == QImage::Format_ARGB32_Premultiplied && opaque);
}

// Whether every pixel of `area` is fully opaque, so the file can leave alpha out.
bool isOpaque(const QImage& image, const QRect& area)
{
    if (!image.hasAlphaChannel())
        return true;
    if (image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        return false; // other formats keep their alpha as they are
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* words = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::uint32_t all = 0xff000000u;
        for (int x = area.left(); x <= area.right(); ++x)
            all &= words[x];
        if ((all & 0xff000000u) != 0xff000000u)
            return false;
    }
    return true;
}

// The area's rows as 8-bit RGB or RGBA bytes, one row at a time, converted straight from the
// source's words where it can, otherwise through a converted copy of the strip's rows.
class RowReader
{
public:
    RowReader(const QImage& image, const QRect& area, int first, int end, bool opaque)
        : m_image(image), m_area(area), m_first(first), m_opaque(opaque),
          m_words(isPlainWords(image.format(), opaque))
    {
        if (!m_words) {
            m_rows =
                image.copy(QRect(area.x(), area.y() + first, area.width(), end - first))
                    .convertToFormat(opaque ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
        }
    }
    bool ok() const { return m_words || !m_rows.isNull(); }

    // Writes row `row` of the area (first <= row < end) into `out`.
    void read(int row, std::uint8_t* out) const
    {
        const std::size_t bytes = std::size_t(m_area.width()) * (m_opaque ? 3 : 4);
        if (!m_words) {
            std::memcpy(out, m_rows.constScanLine(row - m_first), bytes);
            return;
        }
        const auto* words =
            reinterpret_cast<const std::uint32_t*>(m_image.constScanLine(m_area.y() + row)) +
            m_area.x();
        const int width = m_area.width();
        if (m_opaque) {
            for (int x = 0; x < width; ++x, out += 3) {
                const std::uint32_t w = words[x];
                out[0] = std::uint8_t(w >> 16), out[1] = std::uint8_t(w >> 8);
                out[2] = std::uint8_t(w);
            }
        } else {
            for (int x = 0; x < width; ++x, out += 4) {
                const std::uint32_t w = words[x];
                out[0] = std::uint8_t(w >> 16), out[1] = std::uint8_t(w >> 8);
                out[2] = std::uint8_t(w), out[3] = std::uint8_t(w >> 24);
            }
        }
    }

private:
    const QImage& m_image;
    QRect m_area;
    int m_first;
    bool m_opaque;
    bool m_words;
    QImage m_rows;
};

// Converts, filters and deflates the strip's rows. Each row but the image's first is filtered
// against the row above it (Up), which the strip converts too; the image's first row against
// the pixel to its left (Sub). The last strip closes the stream, the others end with a flush.
void deflateStrip(const QImage& image, const QRect& area, bool opaque, bool last, Strip& strip)
{
    const int above = strip.first > 0 ? 1 : 0;
    const RowReader reader(image, area, strip.first - above, strip.end, opaque);
    if (!reader.ok())
        return;
    const std::size_t pixel = opaque ? 3 : 4;
    const std::size_t stride = std::size_t(area.width()) * pixel;
    std::vector<std::uint8_t> filtered(stride + 1);
    std::vector<std::uint8_t> line(stride);
    std::vector<std::uint8_t> up(stride);

    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    const std::uint64_t raw = std::uint64_t(strip.end - strip.first) * (stride + 1);
    strip.deflated.resize(deflateBound(&z, uLong(raw)) + 16);
    z.next_out = reinterpret_cast<Bytef*>(strip.deflated.data());
    z.avail_out = uInt(strip.deflated.size());
    if (above)
        reader.read(strip.first - 1, up.data());
    bool ok = true;
    for (int row = strip.first; row < strip.end && ok; ++row) {
        reader.read(row, line.data());
        if (row == 0) {
            filtered[0] = kFilterSub;
            std::memcpy(filtered.data() + 1, line.data(), std::min(pixel, stride));
            for (std::size_t i = pixel; i < stride; ++i)
                filtered[1 + i] = std::uint8_t(line[i] - line[i - pixel]);
        } else {
            filtered[0] = kFilterUp;
            for (std::size_t i = 0; i < stride; ++i)
                filtered[1 + i] = std::uint8_t(line[i] - up[i]);
        }
        line.swap(up);
        strip.adler = adler32(strip.adler, filtered.data(), uInt(filtered.size()));
        z.next_in = filtered.data();
        z.avail_in = uInt(filtered.size());
        const bool final = row + 1 == strip.end;
        const int flush = !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const int status = deflate(&z, flush);
        ok =
            z.avail_in == 0 && (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR);
        if (final && last)
            ok = ok && status == Z_STREAM_END;
    }
    strip.deflated.resize(strip.deflated.size() - z.avail_out);
    deflateEnd(&z);
    strip.rawLength = raw;
    strip.ok = ok;
}

} // namespace

Result<std::string> encodePngStrips(const QImage& image, const QRect& area, unsigned threads)
{
    if (image.isNull() || area.isEmpty() || !image.rect().contains(area))
        return fail("the area lies outside the image");
    const int height = area.height();
    const int count = std::clamp<int>(int(std::min(threads, kMostThreads)), 1,
                                      std::max(1, height / kLeastRowsPerStrip));
    const bool opaque = isOpaque(image, area);
    std::vector<Strip> strips(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        strips[std::size_t(i)].first = int(std::int64_t(height) * i / count);
        strips[std::size_t(i)].end = int(std::int64_t(height) * (i + 1) / count);
    }
    {
        std::vector<std::jthread> workers;
        for (int i = 1; i < count; ++i) {
            workers.emplace_back([&image, &area, &strips, opaque, i, count] {
                deflateStrip(image, area, opaque, i + 1 == count, strips[std::size_t(i)]);
            });
        }
        deflateStrip(image, area, opaque, count == 1, strips[0]);
    }

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putU32(header, std::uint32_t(area.width()));
    putU32(header, std::uint32_t(area.height()));
    // 8-bit RGB or RGBA, deflate, adaptive filters, no interlace.
    header.append(opaque ? "\x08\x02\x00\x00\x00" : "\x08\x06\x00\x00\x00", 5);
    putChunk(out, "IHDR", {header});
    uLong adler = 1;
    std::size_t total = 0;
    for (const Strip& strip : strips) {
        if (!strip.ok)
            return fail("the compressor failed");
        adler = adler32_combine(adler, strip.adler, z_off_t(strip.rawLength));
        total += strip.deflated.size();
    }
    out.reserve(out.size() + total + std::size_t(count) * 12 + 32);
    std::string trailer;
    putU32(trailer, std::uint32_t(adler));
    for (std::size_t i = 0; i < strips.size(); ++i) {
        // The zlib header (deflate, 32 KiB window, fastest level) opens the first chunk, the
        // Adler-32 closes the last.
        putChunk(out, "IDAT",
                 {i == 0 ? std::string_view("\x78\x01", 2) : std::string_view(),
                  strips[i].deflated,
                  i + 1 == strips.size() ? std::string_view(trailer) : std::string_view()});
    }
    putChunk(out, "IEND", {});
    return out;
}

} // namespace vantrel::capture
