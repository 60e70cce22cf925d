// The page's messages (docs/simulator.md, "The page's protocol"): a binary frame is keys for
// COM1; a text frame is one JSON object whose "t" names what it asks. The server checks each
// against this before the simulator sees it; one that fails closes the socket with the reason.
#pragma once

#include <string>

namespace larkfirm::sim::web {

// Largest message the page may send: an upload of the largest text, in base64, with room.
constexpr size_t kMaxMessage = 128 * 1024;

// "" when `text` is a request the simulator takes, else why not (for the close frame).
std::string check_request(const std::string& text);

// Standard base64 (for program files in JSON); decode returns false on a malformed input.
std::string base64_encode(const std::string& bytes);
bool base64_decode(const std::string& text, std::string& bytes);

} // namespace larkfirm::sim::web
