// `--web-open`: the page in the user's browser, where one is found.
#pragma once

#include <string>

namespace larkfirm::sim::cli {

// Starts $BROWSER, else xdg-open, sensible-browser, x-www-browser, chromium or firefox, on
// `url`, without waiting for it. The program started, or "" when none was found.
std::string open_browser(const std::string& url);

} // namespace larkfirm::sim::cli
