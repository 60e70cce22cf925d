// Two file options that name one file: an output over an input (or over another output)
// would destroy it, so the host tools refuse such a command line before opening anything.
#pragma once

#include <string>
#include <vector>

namespace file_paths {

struct named_path {
    std::string what;         // as the message names it: "--report", "the IMAGE"
    std::string path;         // as given
    bool output = false;      // only written: two outputs may share a character device (/dev/null)
    bool link_itself = false; // the name itself is replaced (a symbolic link made there)
};

// The file `path` names once its symbolic links are followed (it may not exist). Empty,
// with `why` set, when the links go round in circles or cannot be read.
std::string follow_links(const std::string& path, std::string& why);

// "" when no two name the same file (after symbolic links, "..", hard links), else
// "WHAT PATH and WHAT PATH are the same file".
std::string same_file_clash(const std::vector<named_path>& paths);

} // namespace file_paths
