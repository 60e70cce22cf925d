// A file is known by its device and inode when it exists, else by where its name leads once
// the links and ".." are resolved; a name that is itself replaced (a link made there) also by
// its own place, so that a link over an output's name is caught.
#include "same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <system_error>

namespace file_paths {
namespace {

struct identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool char_device = false;
    std::string where; // resolved name, for files that do not exist yet
    std::string place; // the name's own place (its directory resolved, the last part kept)
};

std::string resolved(const std::filesystem::path& p) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(p, ec);
    if (ec) return p.lexically_normal().string();
    const std::filesystem::path w = std::filesystem::weakly_canonical(abs, ec);
    return (ec ? abs : w).lexically_normal().string();
}

std::string follow_links_or_self(const std::string& path) {
    std::string why;
    const std::string target = follow_links(path, why);
    return target.empty() ? path : target;
}

identity identify(const named_path& n) {
    identity id;
    const std::filesystem::path p(n.path);
    id.place =
        resolved(p.parent_path().empty() ? "." : p.parent_path()) + "/" + p.filename().string();
    if (n.link_itself) return id;
    struct stat st {};
    if (stat(n.path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.char_device = S_ISCHR(st.st_mode);
    } else {
        id.where = resolved(follow_links_or_self(n.path)); // a link to a file still to come
    }
    return id;
}

bool same(const identity& a, const identity& b) {
    if (a.place == b.place) return true;
    if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
    const std::string& wa = a.exists ? a.place : (a.where.empty() ? a.place : a.where);
    const std::string& wb = b.exists ? b.place : (b.where.empty() ? b.place : b.where);
    return !a.exists && !b.exists && wa == wb;
}

std::string dir_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string follow_links(const std::string& path, std::string& why) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = readlink(at.c_str(), target.data(), target.size());
        if (n < 0) {
            why = std::strerror(errno);
            return "";
        }
        target.resize(size_t(n));
        at = target.starts_with("/") ? target : dir_of(at) + "/" + target;
    }
    why = std::strerror(ELOOP);
    return "";
}

std::string same_file_clash(const std::vector<named_path>& paths) {
    std::vector<identity> ids;
    for (const named_path& n : paths)
        ids.push_back(identify(n));
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t k = i + 1; k < paths.size(); ++k) {
            if (!same(ids[i], ids[k])) continue;
            // Two outputs into one device (/dev/null, a terminal) harm nothing.
            if (paths[i].output && paths[k].output && ids[i].char_device && ids[k].char_device)
                continue;
            return paths[i].what + " " + paths[i].path + " and " + paths[k].what + " " +
                   paths[k].path + " are the same file";
        }
    return "";
}

} // namespace file_paths
