// libFuzzer target: the Duet frame, Hello and address readers (see fuzz_checks.h).

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vantrel::fuzz::runCheck(vantrel::fuzz::checkDuetFrame, data, size);
}
