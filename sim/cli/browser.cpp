#include "cli/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace larkfirm::sim::cli {
namespace {

bool on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    for (size_t at = 0; at <= p.size();) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        if (end > at && access((p.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

std::string open_browser(const std::string& url) {
    std::vector<std::string> candidates;
    if (const char* b = std::getenv("BROWSER"); b && *b) candidates.push_back(b);
    for (const char* c : {"xdg-open", "sensible-browser", "x-www-browser", "chromium", "firefox"})
        candidates.push_back(c);
    for (const std::string& c : candidates) {
        if (!on_path(c)) continue;
        // Its chatter stays off our terminal; it does not read our keys.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::string prog = c, arg = url;
        char* argv[] = {prog.data(), arg.data(), nullptr};
        pid_t pid;
        int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc == 0) return c;
    }
    return "";
}

} // namespace larkfirm::sim::cli
