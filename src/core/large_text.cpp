#include "core/large_text.h"

#include <cstdint>
#include <sys/mman.h>

namespace vantrel::core {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargeFrom = 4 * kHugePage;

} // namespace

std::string largeText(std::size_t size)
{
    std::string text;
    if (size >= kLargeFrom) {
        // The allocation is not written yet (only its first byte, the terminator), so the
        // advice applies before the pages exist. A refusal leaves ordinary pages.
        text.reserve(size);
        const auto at = reinterpret_cast<std::uintptr_t>(text.data());
        const std::uintptr_t from = (at + kHugePage - 1) / kHugePage * kHugePage;
        const std::uintptr_t to = (at + size) / kHugePage * kHugePage;
        if (to > from)
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    text.resize(size);
    return text;
}

} // namespace vantrel::core
