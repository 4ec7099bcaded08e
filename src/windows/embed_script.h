#pragma once

// The value a script left in an embedded page, as JSON text written the way the page's own
// JSON.stringify writes it: whole numbers without a fraction, "null" when there was no value.

#include <QVariant>
#include <string>

namespace vantrel::windows {

std::string scriptResultJson(const QVariant& value);

} // namespace vantrel::windows
