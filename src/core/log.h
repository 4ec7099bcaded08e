#pragma once

#include <string_view>

namespace vantrel {

// One diagnostic line on standard error ("[tag] message"); the line end is added here.
void logLine(std::string_view line);

} // namespace vantrel
