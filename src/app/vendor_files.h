#pragma once

// Third-party UI packages on disk. The build copies the browser files that
// vendor-manifest.json lists from node_modules into a vendor folder beside the executable (an
// installed program has it in <prefix>/share/vantrel/vendor). Only the files the manifest
// lists are served from that folder, and only while their canonical path stays inside it.

#include "core/result.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <QString>

#include <optional>

namespace vantrel::app {

// One segment of a served path: not empty, not "." or "..", no leading dot (hidden names and
// "..." tricks), no backslash, no control character.
bool isSafeSegment(const QString& segment);

// A relative path ("zod/zod.umd.js") made only of safe segments.
bool isSafeRelativePath(const QString& path);

class VendorFiles final
{
public:
    // Serves nothing.
    VendorFiles() = default;

    // The files a manifest lists ({"<package>": {"<place>": "<file in package>"}}), as paths
    // below vendor/ ("<package>/<place>"), served from folder (empty: no folder). An error
    // names what is wrong when the manifest is not of that form.
    static Result<VendorFiles> fromManifest(const QByteArray& manifest, const QString& folder);

    // The manifest compiled into the program, served from the vendor folder found beside the
    // executable. Built once, on first use, after the QCoreApplication exists.
    static const VendorFiles& forThisProgram();

    // The canonical file on disk for a path below vendor/, when the manifest lists it and it
    // is a regular file inside the folder; nothing otherwise.
    std::optional<QString> fileFor(const QString& relative) const;

    bool lists(const QString& relative) const { return m_listed.contains(relative); }
    qsizetype size() const { return m_listed.size(); }
    // The listed paths below vendor/, sorted.
    QStringList listed() const;
    const QString& folder() const { return m_folder; }

private:
    QString m_folder; // canonical, empty when there is none
    QSet<QString> m_listed;
};

// The vendor folder of a program in exeDir: <exeDir>/vendor, else
// <exeDir>/../share/vantrel/vendor; canonical, or nothing when neither is a folder.
std::optional<QString> findVendorFolder(const QString& exeDir);

} // namespace vantrel::app
