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

// Converts, filters and deflates the strip's rows. Each row but the image's first is filtered
// against the row above it (Up), which the strip converts too; the image's first row against
// the pixel to its left (Sub). The last strip closes the stream, the others end with a flush.
void deflateStrip(const QImage& image, const QRect& area, bool last, Strip& strip)
{
    const int above = strip.first > 0 ? 1 : 0;
    const QImage rows = image
                            .copy(QRect(area.x(), area.y() + strip.first - above, area.width(),
                                        strip.end - strip.first + above))
                            .convertToFormat(QImage::Format_RGBA8888);
    if (rows.isNull())
        return;
    const std::size_t stride = std::size_t(area.width()) * 4;
    std::vector<std::uint8_t> filtered(stride + 1);

    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    const std::uint64_t raw = std::uint64_t(strip.end - strip.first) * (stride + 1);
    strip.deflated.resize(deflateBound(&z, uLong(raw)) + 16);
    z.next_out = reinterpret_cast<Bytef*>(strip.deflated.data());
    z.avail_out = uInt(strip.deflated.size());
    bool ok = true;
    for (int row = above; row < rows.height() && ok; ++row) {
        const std::uint8_t* line = rows.constScanLine(row);
        if (row == 0) {
            filtered[0] = kFilterSub;
            std::memcpy(filtered.data() + 1, line, std::min<std::size_t>(4, stride));
            for (std::size_t i = 4; i < stride; ++i)
                filtered[1 + i] = std::uint8_t(line[i] - line[i - 4]);
        } else {
            const std::uint8_t* up = rows.constScanLine(row - 1);
            filtered[0] = kFilterUp;
            for (std::size_t i = 0; i < stride; ++i)
                filtered[1 + i] = std::uint8_t(line[i] - up[i]);
        }
        strip.adler = adler32(strip.adler, filtered.data(), uInt(filtered.size()));
        z.next_in = filtered.data();
        z.avail_in = uInt(filtered.size());
        const bool final = row + 1 == rows.height();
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
    std::vector<Strip> strips(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        strips[std::size_t(i)].first = int(std::int64_t(height) * i / count);
        strips[std::size_t(i)].end = int(std::int64_t(height) * (i + 1) / count);
    }
    {
        std::vector<std::jthread> workers;
        for (int i = 1; i < count; ++i) {
            workers.emplace_back([&image, &area, &strips, i, count] {
                deflateStrip(image, area, i + 1 == count, strips[std::size_t(i)]);
            });
        }
        deflateStrip(image, area, count == 1, strips[0]);
    }

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putU32(header, std::uint32_t(area.width()));
    putU32(header, std::uint32_t(area.height()));
    header.append("\x08\x06\x00\x00\x00",
                  5); // 8-bit RGBA, deflate, adaptive filters, no interlace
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
