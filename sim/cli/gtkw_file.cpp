#include "cli/gtkw_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace larkfirm::sim::cli {

std::string gtkw_text(const std::string& vcd_path, const std::vector<std::string>& signals) {
    std::error_code ec;
    std::filesystem::path vcd = std::filesystem::absolute(vcd_path, ec);
    if (ec) vcd = vcd_path;
    std::string text = "[*] larkfirm-sim pin log\n";
    text += "[dumpfile] \"" + vcd.lexically_normal().string() + "\"\n";
    text += "[timestart] 0\n";
    text += "@28\n"; // one-bit traces, binary, right-justified names
    for (const std::string& s : signals)
        text += "board." + s + "\n";
    return text;
}

std::string write_gtkw(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    int e = f ? 0 : errno;
    if (f) {
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0)
            e = errno ? errno : EIO;
        if (std::fclose(f) != 0 && e == 0) e = errno ? errno : EIO;
    }
    return e ? "cannot write the GTKWave save file " + path + ": " + std::strerror(e) : "";
}

} // namespace larkfirm::sim::cli
