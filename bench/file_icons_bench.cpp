// File icons for a folder of 2,000 small files (the small icon of each file, the jumbo icon
// once per extension), cold (a fresh icon cache) and warm, against QMimeDatabase's
// mimeTypeForFile of the same files alone, in one run. Offscreen, the Adwaita theme; the
// icons are drawn on the bench's own thread, which is the GUI thread here.
// Goals: cold <= 4x, warm <= 1.5x.

#include "interleaved_main.h"
#include "items/file_icons.h"
#include "platform/desktop.h"

#include <QApplication>
#include <QDir>
#include <QMimeDatabase>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using vantrel::items::FileIcons;
using vantrel::items::IconSize;

// Twenty entries, so the 2,000 files split into 100 of each extension and the jumbo pass asks for
// 20 icons.
const char* const kExtensions[] = {".txt", ".pdf", ".png", ".jpg", ".md",  ".json", ".xml",
                                   ".csv", ".odt", ".html", ".zip", ".mp3", ".mp4",  ".py",
                                   ".js",  ".svg", ".docx", ".tar", ".c",  ".log"};

// The files are written in the constructor and live as long as the object, because QTemporaryDir
// removes its directory when it is destroyed.
struct Folder
{
    QTemporaryDir dir;
    std::vector<std::string> files;
    std::map<std::string, std::string> firstOfExtension;

    Folder()
    {
        for (int i = 0; i < 2000; ++i) {
            // The extensions are dealt out in turn: file 23 takes entry 23 % 20 = 3 and becomes
            // file-23.jpg. Every file holds a short line of text, whatever its extension says.
            const std::string ext = kExtensions[i % std::size(kExtensions)];
            const std::string path =
                dir.path().toStdString() + "/file-" + std::to_string(i) + ext;
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before anything looks at it.
            std::ofstream(path) << "small file number " << i << "\n";
            files.push_back(path);
            // emplace leaves an existing key alone, so each extension keeps its first path; these
            // are files 0 to 19.
            firstOfExtension.emplace(ext, path);
        }
    }
};

const Folder& folder()
{
    static const Folder f;
    return f;
}

// Tries the names in order and stops after the first one that draws. Names that failed keep their
// null image, so entry i of the result still belongs to name i: if the second of three names
// draws, the result is one null image and one drawn one.
FileIcons::Draw directDraw()
{
    return [](const std::vector<QString>& names, int px) {
        std::vector<QImage> out;
        for (const QString& name : names) {
            out.push_back(vantrel::platform::themeIcon(name, px));
            if (!out.back().isNull())
                break;
        }
        return out;
    };
}

std::size_t iconsOfFolder(FileIcons& icons)
{
    // Counts the icons that came back, at most 2,000 small and 20 jumbo. Callers hand the count to
    // DoNotOptimize so the work cannot be dropped.
    std::size_t found = 0;
    for (const std::string& path : folder().files)
        found += icons.iconPng(path, IconSize::Small).has_value();
    for (const auto& [ext, path] : folder().firstOfExtension)
        found += icons.iconPng(path, IconSize::Jumbo).has_value();
    return found;
}

void BM_IconsCold(benchmark::State& state)
{
    for (auto _ : state) {
        // Built inside the loop, so no iteration finds icons cached by the one before; its
        // construction is part of the time.
        FileIcons icons(directDraw());
        benchmark::DoNotOptimize(iconsOfFolder(icons));
    }
}

void BM_IconsWarm(benchmark::State& state)
{
    FileIcons icons(directDraw());
    // An untimed pass fills the cache, so the loop measures repeated requests only.
    iconsOfFolder(icons);
    for (auto _ : state)
        benchmark::DoNotOptimize(iconsOfFolder(icons));
}

void BM_MimeTypeForFile(benchmark::State& state)
{
    QMimeDatabase db;
    for (auto _ : state) {
        for (const std::string& path : folder().files)
            benchmark::DoNotOptimize(db.mimeTypeForFile(QString::fromStdString(path)).name());
    }
}

BENCHMARK(BM_IconsCold)->MinTime(0.5)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconsWarm)->MinTime(0.5)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MimeTypeForFile)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, since that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vantrel::platform::useDesktopIconTheme();
    // Creates the files now, so that the first benchmark to run does not pay for writing them.
    folder();
    using vantrel::bench::median;
    return vantrel::bench::runInterleaved(argc, argv, [](const vantrel::bench::Medians& m) {
        const double mime = median(m, "BM_MimeTypeForFile");
        // The median is 0 when the baseline was filtered out on the command line; there is nothing
        // to divide by then.
        if (mime <= 0)
            return;
        std::printf("\nicons of 2000 files (jumbo per extension) against mimeTypeForFile (medians):\n");
        std::printf("  cold / mimeTypeForFile: %.2fx   goal <= 4.00x\n",
                    median(m, "BM_IconsCold") / mime);
        std::printf("  warm / mimeTypeForFile: %.2fx   goal <= 1.50x\n",
                    median(m, "BM_IconsWarm") / mime);
    });
}
