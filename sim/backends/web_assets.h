// The page's files, built into the simulator (web/ and the terminal widget from npm), so the
// page needs nothing from outside at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace larkfirm::sim::web {

struct Asset {
    const char* path; // "/index.html", ...
    const char* type; // its Content-Type
    const unsigned char* data;
    std::size_t size;
};

// nullptr for a path that is not one of the page's files.
const Asset* find_asset(std::string_view path);

} // namespace larkfirm::sim::web
