// A small reader of the simulator's pin log (VCD): each signal's changes by name.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace console_sim {

// Changes (time in ns, level) of each signal, the dump of the start included.
using VcdChanges = std::map<std::string, std::vector<std::pair<uint64_t, int>>>;

inline VcdChanges read_vcd(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> name_of; // identifier -> name
    VcdChanges out;
    std::string line;
    uint64_t t = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "$var") {
            std::string type, width, id, name;
            words >> type >> width >> id >> name;
            name_of[id] = name;
        } else if (!w.empty() && w[0] == '#') {
            t = std::stoull(w.substr(1));
        } else if (!w.empty() && (w[0] == '0' || w[0] == '1') && name_of.count(w.substr(1))) {
            out[name_of[w.substr(1)]].push_back({t, w[0] - '0'});
        }
    }
    return out;
}

} // namespace console_sim
