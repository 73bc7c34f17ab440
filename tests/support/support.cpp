/*
 * Test helpers: throw-away directories and files, and several ways of running the built binary in
 * a child process. Each runner forks and execs through ExecArgs, with an environment made only of
 * the given map. run_as collects stdout and stderr through pipes, while the killed and traced
 * runners send output to /dev/null and either kill the program after a delay or step it through
 * its system calls with ptrace. The lock helpers share the state directory's lock file: HeldLock
 * takes it with flock, LockTries counts other processes' closes of it through inotify, and
 * wait_until_locked polls /proc/locks.
 */
#include "support/support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "mirthlode-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the template's own buffer becomes the path
    // of the created directory.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Every error goes into ec, so the destructor never throws; an iteration error ends the loop,
    // and the removal is still tried.
    std::error_code ec;
    // Make read-only directories left by a test removable again.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked directories are skipped so that permissions outside the tree are not changed
        // through them.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // The iterator does not visit the root itself, so the root gets its owner bits here.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // Binary mode keeps "\r\n" and other bytes exactly as given, and trunc drops any earlier
    // content.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type; after a failed
    // stat this is 0 from the zeroed struct.
    return st.st_mode & 07777;
}

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), root).string();
        // A prefix test, so the .local directory, everything under it and any other name starting
        // with .local are all left out.
        if (rel.rfind(".local", 0) == 0) continue;
        // Checked before is_regular_file, which follows the link and would report the target
        // instead.
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            out[rel] = read_file(it->path());
        } else {
            out[rel] = "dir";
        }
    }
    return out;
}

RunResult run_mirthlode(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& input,
                        const fs::path& cwd) {
    return run_program(MIRTHLODE_BIN, args, env, input, cwd);
}

fs::path copy_of_binary(const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path copy = dir / "mirthlode";
    fs::copy_file(MIRTHLODE_BIN, copy, fs::copy_options::overwrite_existing);
    // Owner rwx, with read and execute for group and others, so another user can run the copy.
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

namespace {

// A program's argv and environment as execve takes them.
class ExecArgs {
public:
    ExecArgs(const fs::path& binary, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
        // All the strings are stored before any pointer is taken, because growing these vectors
        // could move the text argv_ and envp_ point into; copying is deleted for the same reason.
        texts_.push_back(binary.string());
        texts_.insert(texts_.end(), args.begin(), args.end());
        for (const auto& [k, v] : env) env_texts_.push_back(k + "=" + v);
        for (auto& a : texts_) argv_.push_back(a.data());
        // execve takes arrays ended by a null pointer.
        argv_.push_back(nullptr);
        for (auto& e : env_texts_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    ExecArgs(const ExecArgs&) = delete;
    ExecArgs& operator=(const ExecArgs&) = delete;
    // In the child: becomes the program, or exits with 127.
    [[noreturn]] void run() const {
        ::execve(argv_[0], argv_.data(), envp_.data());
        ::_exit(127);
    }

private:
    std::vector<std::string> texts_, env_texts_;
    std::vector<char*> argv_, envp_;
};

// Runs the program, as the user `uid` when one is given, with its address
// space limited to `address_space` bytes when that is given.
RunResult run_as(const fs::path& binary, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& input, const fs::path& cwd,
                 std::optional<uid_t> uid, std::optional<rlim_t> address_space = std::nullopt) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0 || ::pipe(in_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Built before fork, so the child only has to call execve on ready arrays.
    const ExecArgs exec(binary, args, env);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // Each pipe end is closed once duplicated, so the parent sees end of file when the
        // program's output ends and the program sees end of input once the parent closes its end.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) ::close(fd);
        // Groups and gid are set before uid, because they can no longer be changed after setuid;
        // exit codes 125, 126 and 124 tell which step failed.
        if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(125);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        // The soft and hard limits get the same byte count.
        const rlimit limit{address_space.value_or(0), address_space.value_or(0)};
        if (address_space && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(124);
        exec.run();
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    if (!input.empty()) {
        [[maybe_unused]] auto n = ::write(in_pipe[1], input.data(), input.size());
    }
    ::close(in_pipe[1]);

    RunResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    // Reads both streams in turn until each reports end of file, so output on one pipe does not
    // wait behind the other.
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A finished stream has fd -1, which poll ignores; POLLHUP without data makes read
            // return 0, which closes the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                sinks[i]->append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed program gets 128 plus its signal number, so SIGKILL (9) gives 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

RunResult run_program(const fs::path& binary, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& input,
                      const fs::path& cwd) {
    return run_as(binary, args, env, input, cwd, std::nullopt);
}

RunResult run_with_address_space(const Home& h, const std::vector<std::string>& args, std::size_t bytes) {
    // An empty cwd keeps the current directory, and the empty input closes stdin at once.
    return run_as(MIRTHLODE_BIN, args, h.env(), "", {}, std::nullopt, static_cast<rlim_t>(bytes));
}

RunResult run_unprivileged(const Home& h, const std::vector<std::string>& args) {
    // Only root is switched to another user; any other caller runs the program as itself.
    if (::geteuid() != 0) return h.run(args);
    constexpr uid_t nobody = 65534;
    // One copy for the whole test program, where that user can reach it.
    static const TempDir bin;
    // The static initializer runs once: it opens the directory to other users, then copies the
    // binary into it.
    static const fs::path binary = [] {
        fs::permissions(bin.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        return copy_of_binary(bin.path());
    }();
    // lchown changes links themselves, not their targets, so nothing outside the home changes
    // owner; the iterator skips the home root, hence this separate call.
    EXPECT_EQ(::lchown(h.path().c_str(), nobody, nobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(h.path())) {
        EXPECT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
    }
    return run_as(binary, args, h.env(), "", {}, nobody);
}

Home::Home() {
    env_["HOME"] = dir_.path().string();
    env_["MIRTHLODE_TARGET_ROOT"] = dir_.path().string();
    env_["XDG_CONFIG_HOME"] = (dir_.path() / ".config").string();
    env_["XDG_STATE_HOME"] = (dir_.path() / ".local/state").string();
    // PATH is set here because the map is the run's whole environment.
    env_["PATH"] = "/usr/bin:/bin";
}

bool run_mirthlode_killed(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          std::chrono::microseconds after) {
    const ExecArgs exec(MIRTHLODE_BIN, args, env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        // With output in /dev/null, the child never blocks on a pipe nobody reads.
        for (int fd : {0, 1, 2}) ::dup2(null, fd);
        exec.run();
    }
    ::usleep(static_cast<useconds_t>(after.count()));
    // WNOHANG returns 0 only while the child has not exited: an exited child is reaped here, and a
    // running one is killed and then reaped.
    const bool running = ::waitpid(pid, nullptr, WNOHANG) == 0;
    if (running) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return running;
}

namespace {

// How long a run is given to reach the lock, however busy the machine.
constexpr std::chrono::seconds reach_lock_within{20};

}  // namespace

LockTries::LockTries(const fs::path& lock_file) {
    // Nonblocking, so a read after poll only takes what is queued; close-on-exec keeps the
    // descriptor out of runs started meanwhile.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0) << "inotify: " << std::strerror(errno);
    // Closes are watched rather than opens, because a try that finds the lock held closes the file
    // afterwards.
    EXPECT_GE(::inotify_add_watch(fd_, lock_file.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0)
        << lock_file << ": " << std::strerror(errno);
}

LockTries::~LockTries() {
    if (fd_ >= 0) ::close(fd_);
}

bool LockTries::wait_for(int count) {
    const auto deadline = std::chrono::steady_clock::now() + reach_lock_within;
    // Closes not yet read are merged into one by the kernel: fewer may be
    // counted than were made, never more.
    while (seen_ < count) {
        // Rounds the time left up to whole milliseconds, so a fraction of a millisecond still
        // waits instead of counting as none.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "the lock was tried " << seen_ << " times within " << reach_lock_within.count()
                          << " s, not " << count;
            return false;
        }
        pollfd ready{fd_, POLLIN, 0};
        // A timeout or an interrupted poll loops back to the deadline check.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        // Aligned so that event headers can be read straight from the buffer as inotify_event.
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++seen_;
            // Each event is its header followed by `len` bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return true;
}

TracedRun run_mirthlode_traced(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                               long call, long kill_at) {
    const ExecArgs exec(MIRTHLODE_BIN, args, env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(null, fd);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        exec.run();  // stops at the exec, for the tracer
    }
    int status = 0;
    TracedRun traced;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return traced;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
    for (;;) {
        // __WALL also waits on the threads added through clone, so calls on any thread are seen.
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            // Only the end of the main process ends the loop; other threads ending are passed
            // over.
            if (tid == pid) break;
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        // Stays 0 for stops caused by tracing, so they are not passed on to the program.
        int deliver = 0;
        const int sig = WSTOPSIG(status);
        // TRACESYSGOOD adds 0x80 to system-call stops, setting them apart from a real SIGTRAP.
        if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            // Only entry stops are counted, since each call also stops at its exit, and a `call`
            // of -1 matches every number. With kill_at 3 the third matching entry kills the
            // program; with kill_at 0 the incremented count never matches, so nothing is killed.
            if (!traced.killed && ::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && (call < 0 || static_cast<long>(info.entry.nr) == call) &&
                ++traced.calls == kill_at) {
                // Stopped at the entry: the call is not made.
                ::kill(pid, SIGKILL);
                traced.killed = true;
            }
        } else if (sig != SIGTRAP && sig != SIGSTOP) {
            deliver = sig;  // the program's own signal, handed on
        }
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    return traced;
}

void write_dead_run_record(const Home& h, const std::vector<std::pair<char, fs::path>>& entries) {
    write_dead_run_record(h / ".local/state/mirthlode", entries);
}

void write_dead_run_record(const fs::path& state, const std::vector<std::pair<char, fs::path>>& entries) {
    fs::create_directories(state);
    std::string text;
    for (const auto& [kind, path] : entries) {
        text += kind;
        // A kind, the path's byte length, then the path itself: ('f', "/a b") gives "f 4 /a b", so
        // a path holding spaces or newlines can be read back by its length.
        text += " " + std::to_string(path.native().size()) + " " + path.native() + "\n";
    }
    // No process id reaches 4194305 (the largest the system allows is 4194304).
    std::ofstream(state / "leftovers-4194305", std::ios::binary | std::ios::app) << text;
}

std::vector<std::string> run_records(const Home& h) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(h / ".local/state/mirthlode", ec)) {
        const std::string name = entry.path().filename().string();
        // A missing state directory sets ec and gives an empty list.
        if (name.rfind("leftovers-", 0) == 0) names.push_back(name);
    }
    // Sorted, so the result does not depend on the directory's order.
    std::sort(names.begin(), names.end());
    return names;
}

HeldLock::HeldLock(const Home& h) {
    const fs::path state = h / ".local/state/mirthlode";
    fs::create_directories(state);
    fd_ = ::open((state / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes the test fail at once, rather than wait, when another process already holds
    // the lock.
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    // Begun once the file is open here: only the other runs' closes count.
    tries_.emplace(state / "lock");
}

bool wait_until_locked(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + reach_lock_within;
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            // A lock is listed as "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF", with the
            // device in hex and the inode in decimal; a waiting request has "->" after the number.
            char file[64];
            // The field is framed by spaces so that one inode number is not matched inside a
            // longer one.
            std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                          static_cast<unsigned long long>(st.st_ino));
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);) {
                if (line.find(file) != std::string::npos && line.find("->") == std::string::npos) return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << path << " was not locked within " << reach_lock_within.count() << " s";
            return false;
        }
        // Checks again every 5 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void HeldLock::release() {
    // Closing the descriptor drops the flock taken through it; setting -1 makes a second release,
    // as from the destructor, do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace testing_support
