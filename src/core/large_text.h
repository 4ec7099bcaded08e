#pragma once

// Texts of tens of megabytes written once right after they are made (a picture's bytes or its
// Base64). Fresh memory costs one page fault per 4 KiB page as it is first written, which on
// some systems (virtual machines above all) adds up to a few hundred milliseconds for one
// picture; backed by huge pages where the system offers them on request, the same text takes
// one fault per 2 MiB. Smaller texts are made the ordinary way.

#include <cstddef>
#include <string>

namespace vantrel::core {

// A text of `size` zero bytes.
std::string largeText(std::size_t size);

} // namespace vantrel::core
