#pragma once

// What each fuzz target checks on one input, kept apart from the libFuzzer entry points so the
// host tests run the same checks over the kept corpus (tests/fixtures/fuzz/<target>/). A check
// answers an empty text when the input was handled soundly, else what went wrong: two readers
// that disagree, a value that does not read back as written, a broken invariant. Crashes and
// sanitizer findings speak for themselves.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::fuzz {

using Check = std::string (*)(std::string_view input);

// The file service's request reading: the head (request line, headers, Content-Length) and the
// body through the flat reader, the full reader and a document reader as reference.
std::string checkSyncRequest(std::string_view input);
// Duet: frames and blob headers decoded, encoded and decoded again; the frame reader and the
// Hello reader over a stream cut into pieces; endpoint addresses.
std::string checkDuetFrame(std::string_view input);
// The hand-off listener's message reader, over a socket.
std::string checkHandoffLines(std::string_view input);
// The host's reading of sidecar output: line splitting in pieces, the ready line, replies and
// event lines parsed, written and parsed again.
std::string checkSidecarLines(std::string_view input);

// The checks by target name (the folder names of the corpus), or nullptr.
Check checkNamed(std::string_view target);

// libFuzzer's side: runs the check and aborts with its message when it finds a fault.
int runCheck(Check check, const std::uint8_t* data, std::size_t size);

} // namespace vantrel::fuzz
