// What lies behind a name decides how it is written: a regular file is replaced whole (so it
// is never left half-written), anything else is written as it is, and nothing is replaced
// that could not first be read.
#include "cli/output_files.h"
#include "same_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace larkfirm::sim::cli {
namespace {

// Checks output names before a run and writes the report after it. Both paths first follow
// symbolic links by hand, so that a rename replaces the file behind a link and not the link
// itself. For a report, open() must succeed before commit(): it either creates a temporary file
// beside the target or marks the target for direct writing, and commit() acts on that choice. The
// temporary file belongs to the ReportFile until the rename, and its destructor removes it if that
// never happens.
std::string dir_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The mask can only be read by setting it, so it is put back at once; it is shared by the whole
// process and is 0 in between. A mask of 022 gives 0644.
unsigned new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~unsigned(mask);
}

std::string error_text(int e) {
    return std::strerror(e);
}

} // namespace

ReportFile::~ReportFile() {
    if (fd_ >= 0) close(fd_);
    if (!tmp_.empty()) unlink(tmp_.c_str());
}

std::string ReportFile::open() {
    std::string why;
    target_ = file_paths::follow_links(path_, why);
    if (target_.empty()) return "--report: cannot write " + path_ + ": " + why;
    struct stat st {};
    if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "--report: " + path_ + " is a directory";
        if (!S_ISREG(st.st_mode)) {
            // A device or a FIFO: written as it is, after the run (a FIFO waits for its reader).
            if (access(target_.c_str(), W_OK) != 0)
                return "--report: cannot write " + path_ + ": " + error_text(errno);
            direct_ = true;
            return "";
        }
        mode_ = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        mode_ = new_file_mode();
    } else {
        return "--report: cannot write " + path_ + ": " + error_text(errno);
    }
    std::string tmpl = target_ + ".XXXXXX";
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) return "--report: cannot write " + path_ + ": " + error_text(errno);
    tmp_ = tmpl;
    return "";
}

std::string ReportFile::commit(const std::string& text) {
    const std::string fail = "cannot write the report " + path_ + ": ";
    if (direct_) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return fail + error_text(errno);
    }
    size_t done = 0;
    // write may take only part of the text, so it goes on from done. A signal's interruption is
    // retried, and a write of 0 bytes counts as EIO so that the loop can't spin.
    while (done < text.size()) {
        ssize_t w = ::write(fd_, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail + error_text(w < 0 ? errno : EIO);
        done += size_t(w);
    }
    // mkostemp creates the file for its owner alone. The mode is set before the rename, so the
    // target never appears with the narrow one.
    if (!direct_) fchmod(fd_, mode_t(mode_));
    // close can report a write error that came late, so it is checked before the old file is
    // replaced. fd_ is cleared whatever the outcome, or the destructor would close the number
    // again.
    int rc = close(fd_);
    fd_ = -1;
    if (rc != 0) return fail + error_text(errno);
    if (direct_) return "";
    if (rename(tmp_.c_str(), target_.c_str()) != 0) return fail + error_text(errno);
    // The temporary name is gone after the rename, so the destructor has nothing to remove.
    tmp_.clear();
    return "";
}

std::string check_flash_image(const std::string& path, std::size_t size, std::string& target,
                              bool& exists) {
    const std::string head = "--flash-image: ";
    if (path.empty()) return "--flash-image wants a FILE";
    std::string why;
    target = file_paths::follow_links(path, why);
    if (target.empty()) return head + path + ": " + why;
    struct stat st {};
    exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return head + path + ": " + error_text(errno);
    if (exists) {
        if (S_ISDIR(st.st_mode)) return head + path + " is a directory";
        if (!S_ISREG(st.st_mode))
            return head + path + " is not a regular file (a flash image is a file of " +
                   std::to_string(size) + " bytes)";
        if (size_t(st.st_size) != size)
            return head + path + " is " + std::to_string(st.st_size) +
                   " bytes, not a flash image of " + std::to_string(size);
        int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return head + "cannot read " + path + ": " + error_text(errno) +
                   " (it is left as it is)";
        close(fd);
        if (access(target.c_str(), W_OK) != 0)
            return head + "cannot write " + path + ": " + error_text(errno);
    }
    // Saved through a temporary file beside it: its directory must take one.
    const std::string dir = dir_of(target);
    struct stat dst {};
    if (stat(dir.c_str(), &dst) != 0)
        return head + "cannot create " + path + ": " + dir + ": " + error_text(errno);
    if (!S_ISDIR(dst.st_mode))
        return head + "cannot create " + path + ": " + dir + ": " + error_text(ENOTDIR);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return head + "cannot write in " + dir + ", where " + path +
               " is saved: " + error_text(errno);
    return "";
}

} // namespace larkfirm::sim::cli
