#pragma once

// What items that point outside the page ask of the desktop: open a link or a path with its
// default handler, move a path to the trash, start a program. Paths pass the file service's
// rules first: a page may open only what the user placed (read rule), trash only where it may
// write (write rule), and start only a program it may read.

#include "files/fs_ops.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::items {

// The scheme of a link: a colon after at least two characters, the first an ASCII letter, the
// rest letters, digits, "+", "-" or "."; lower-cased. Empty for a path.
std::string linkScheme(const std::string& text);

// Whether a regular file is a program of some kind (executable bit, desktop entry, AppImage,
// script, Windows program): the desktop may run those when asked to open them.
bool isProgram(const std::string& canonicalPath);

class Shell
{
public:
    using Roots = std::function<std::shared_ptr<const files::AllowedRoots>()>;

    explicit Shell(Roots roots) : m_roots(std::move(roots)) {}

    // '' once the desktop took it, else the reason.
    std::string open(const std::string& text) const;
    // True once the path lies in the trash; a failure is logged.
    bool trash(const std::string& path) const;
    // '' once the program runs, else the reason.
    std::string launch(const std::string& path, const std::vector<std::string>& args) const;

private:
    Roots m_roots;
};

} // namespace vantrel::items
