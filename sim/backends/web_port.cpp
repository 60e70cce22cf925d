#include "backends/web_port.h"
#include "backends/terminal.h"
#include "board/com1.h"
#include "core/pacer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace larkfirm::sim::web {

PortJob::PortJob(const std::string& mirel, const std::vector<std::string>& args,
                 const std::string& dir, Com1Line& line, Pacer& pacer, Done done)
    : pacer_(pacer), line_(line), done_(std::move(done)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    const std::string device = ptsname(master_);
    // Held open here too, so the device stays up between the client's open and close.
    slave_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || !make_raw(slave_))
        throw std::runtime_error("cannot open " + device + ": " + std::strerror(errno));
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("no pipe: ") + std::strerror(errno));
    out_ = pipe_fds[0];
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);

    std::vector<std::string> argv_s{mirel, "--port", device};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_s)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    // The simulator's own signal settings stay its own.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawn(&pid_, mirel.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(pipe_fds[1]);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + mirel + ": " + std::strerror(rc));
    }
    input_.start(master_, line_, pacer_, [this] { pty_readable(); });
    pacer_.add_input(out_, [this] { output_readable(); });
}

PortJob::~PortJob() {
    input_.stop();
    if (out_ >= 0) {
        pacer_.remove_input(out_);
        close(out_);
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st;
        waitpid(pid_, &st, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

void PortJob::pty_readable() {
    uint8_t buf[512];
    for (;;) {
        size_t room = std::min(input_.room(), sizeof buf);
        if (room == 0) return input_.pause_if_full();
        ssize_t got = ::read(master_, buf, room);
        if (got > 0) {
            line_.send(buf, size_t(got));
            sent_ += size_t(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return;
    }
}

void PortJob::transmitted(uint8_t byte) {
    to_client_ += char(byte);
    flush();
}

void PortJob::flush() {
    while (!to_client_.empty()) {
        ssize_t n = ::write(master_, to_client_.data(), to_client_.size());
        if (n > 0) {
            to_client_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return; // the client reads what waits at its next byte
    }
}

void PortJob::output_readable() {
    char buf[1024];
    for (;;) {
        ssize_t got = ::read(out_, buf, sizeof buf);
        if (got > 0) {
            output_.append(buf, size_t(got));
            continue;
        }
        if (got < 0 && (errno == EINTR)) continue;
        if (got < 0) return; // EAGAIN
        break;               // end: mirel is done
    }
    pacer_.remove_input(out_);
    close(out_);
    out_ = -1;
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    input_.stop();
    const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // The callback may end this job: nothing of it is touched afterwards.
    Done done = std::move(done_);
    std::string output = std::move(output_);
    done(status, output);
}

std::string find_mirel() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, size_t(n));
        dir = dir.substr(0, dir.rfind('/') + 1);
        if (access((dir + "mirel").c_str(), X_OK) == 0) return dir + "mirel";
    }
    if (const char* path = std::getenv("PATH")) {
        std::string p = path;
        for (size_t at = 0; at <= p.size();) {
            size_t end = p.find(':', at);
            if (end == std::string::npos) end = p.size();
            std::string candidate = p.substr(at, end - at) + "/mirel";
            if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
            at = end + 1;
        }
    }
    return "";
}

} // namespace larkfirm::sim::web
