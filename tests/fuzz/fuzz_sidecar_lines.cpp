// libFuzzer target: the host's reading of sidecar output (see fuzz_checks.h).

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vantrel::fuzz::runCheck(vantrel::fuzz::checkSidecarLines, data, size);
}
