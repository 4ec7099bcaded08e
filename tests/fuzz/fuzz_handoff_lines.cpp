// libFuzzer target: the hand-off listener's message reader (see fuzz_checks.h).

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vantrel::fuzz::runCheck(vantrel::fuzz::checkHandoffLines, data, size);
}
