/*
 * Implements the platform layer on POSIX: file metadata, reads and writes through an owning File
 * descriptor wrapper, directory listing, renames and removals, locks, process queries, and a
 * reserve of mapped memory released when an allocation fails. Every open goes through
 * open_retrying, close-on-exec and retried on EINTR; files opened for reading or writing are
 * opened without blocking and checked with fstat, so FIFOs, devices and directories are refused
 * instead of waited on. Errors come back as std::error_code values from errno in the generic
 * category, plus one category of its own for a file that is not regular. set_memory_aside must run
 * before the reserve can help: it maps the blocks and installs the new-handler that lets them go.
 */
#include "platform/platform.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include "util/utf8.h"

namespace platform {

namespace {

// It reads errno as it stands, so it must be called before anything else that can change errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Only regular files, directories and symlinks set `kind`; a FIFO, socket or device sets `special`
// and leaves `kind` as Metadata has it. A symlink is only seen through lstat, since stat follows
// links. The mode keeps the permission bits with setuid, setgid and sticky.
Metadata from_stat(const struct stat& st) {
    Metadata m;
    if (S_ISREG(st.st_mode)) {
        m.kind = FileKind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        m.kind = FileKind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        m.kind = FileKind::symlink;
    } else if (S_ISFIFO(st.st_mode)) {
        m.special = SpecialKind::fifo;
    } else if (S_ISSOCK(st.st_mode)) {
        m.special = SpecialKind::socket;
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        m.special = SpecialKind::device;
    }
    m.size = static_cast<std::uintmax_t>(st.st_size);
    m.mode = st.st_mode & 07777;
    return m;
}

// Opens with the given flags, close-on-exec, retrying an interrupted open.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        // O_CLOEXEC is always added so that no descriptor opened here stays open in a program
        // started by exec.
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

class FileKindCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file kind"; }
    // The category has one code, so every value gets the same message.
    std::string message(int) const override { return "not a regular file"; }
};

// Keeps `fd` when it is a regular file, its status in `st`; otherwise
// closes it and says why.
IoResult<File> regular_only(int fd, struct stat& st) {
    // The File takes the descriptor first so that it is closed on each error return below.
    File file(fd);
    if (::fstat(fd, &st) != 0) return last_error();
    // A directory gets its own error, which copy_file tells apart from the not-a-regular-file
    // code.
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) return not_a_regular_file();
    return file;
}

// Opens for reading without waiting on a FIFO or a device.
IoResult<File> open_regular_for_reading(const fs::path& path, struct stat& st) {
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling terminal; neither changes how a regular file is read.
    int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return last_error();
    return regular_only(fd, st);
}

}  // namespace

std::error_code not_a_regular_file() {
    // A single static category means that every call yields codes that compare equal, since
    // error_code equality compares the category's address.
    static const FileKindCategory category;
    return std::error_code(1, category);
}

// lstat describes a link itself, where metadata below follows it to its target.
IoResult<Metadata> symlink_metadata(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return from_stat(st);
}

IoResult<Metadata> metadata(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return from_stat(st);
}

// Any error, a missing path among them, answers false.
bool is_directory(const fs::path& path) {
    auto meta = metadata(path);
    return meta && meta->is_dir();
}

IoResult<fs::path> read_link(const fs::path& path) {
    std::string buf(256, '\0');
    for (;;) {
        // readlink neither adds a terminating NUL nor reports truncation, so a result that fills
        // the buffer is read again with twice the room: 256, then 512, and so on until it fits
        // with room to spare.
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return last_error();
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

// POSIX symlinks do not distinguish files from directories, so the flag is not used.
IoStatus create_symlink(const fs::path& target, const fs::path& link, bool /*directory*/) {
    if (::symlink(target.c_str(), link.c_str()) != 0) return last_error();
    return {};
}

IoResult<fs::path> final_path(const fs::path& path) {
    // With a null buffer realpath allocates the result, which is copied into the path and then
    // freed; a path that does not exist fails.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return last_error();
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

IoStatus for_each_entry(const fs::path& dir, const std::function<void(const DirEntry&)>& each) {
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return last_error();
    DirEntry entry;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(d.get());
        if (e == nullptr) break;  // the end, or an entry the listing cannot deliver
        // One DirEntry is reused for every call, so a callback that keeps an entry must copy it,
        // as list_directory_entries does.
        entry.name = e->d_name;
        if (entry.name == "." || entry.name == "..") continue;
        switch (e->d_type) {
            case DT_REG: entry.kind = FileKind::regular; break;
            case DT_DIR: entry.kind = FileKind::directory; break;
            case DT_LNK: entry.kind = FileKind::symlink; break;
            // The file system did not give a type, so `kind` is left empty for the caller to find
            // out.
            case DT_UNKNOWN: entry.kind.reset(); break;
            default: entry.kind = FileKind::other; break;
        }
        each(entry);
    }
    return {};
}

IoResult<std::vector<DirEntry>> list_directory_entries(const fs::path& dir) {
    std::vector<DirEntry> entries;
    if (auto listed = for_each_entry(dir, [&](const DirEntry& entry) { entries.push_back(entry); }); !listed) {
        return listed.error();
    }
    return entries;
}

IoStatus for_each_name(const fs::path& dir, const std::function<void(const std::string&)>& each) {
    return for_each_entry(dir, [&](const DirEntry& entry) { each(entry.name); });
}

IoResult<std::vector<std::string>> list_directory(const fs::path& dir) {
    auto entries = list_directory_entries(dir);
    if (!entries) return entries.error();
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (auto& entry : *entries) names.push_back(std::move(entry.name));
    return names;
}

std::string lossy_text(const fs::path& path) { return util::lossy_utf8(path.native()); }

IoResult<File> open_for_reading(const fs::path& path) {
    struct stat st;
    return open_regular_for_reading(path, st);
}


namespace {

// Device and inode identify the file; size, mtime and ctime in nanoseconds show a change, for
// example 2 s and 5 ns giving 2000000005.
FileStamp stamp_of(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace

// The stamp comes from fstat on the same descriptor that is read, so it describes the file
// actually opened even if the path is replaced later.
IoResult<std::string> read_file(const fs::path& path, FileStamp& stamp) {
    struct stat st;
    auto file = open_regular_for_reading(path, st);
    if (!file) return file.error();
    stamp = stamp_of(st);
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    // The reported size is checked before any memory is allocated for it.
    if (size > read_limit) return std::make_error_code(std::errc::file_too_large);

    // One read of the size the system reports, plus a byte to see the end; a
    // file that grew meanwhile is read on in chunks.
    std::string data(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            // A file that keeps growing past the limit fails instead of being read on.
            if (data.size() > read_limit) return std::make_error_code(std::errc::file_too_large);
            data.resize(data.size() + 65536);
        }
        auto n = file->read_some(data.data() + filled, data.size() - filled);
        if (!n) return n.error();
        if (*n == 0) break;
        filled += *n;
        // The whole reported size in a read that asked for more is the end.
        if (filled == size && filled < data.size()) break;
    }
    data.resize(filled);
    return data;
}

IoResult<std::string> read_file(const fs::path& path) {
    FileStamp stamp;
    return read_file(path, stamp);
}

IoResult<FileStamp> file_stamp(const fs::path& path) {
    struct stat st;
    // stat follows symlinks, so this stamps the target, not the link.
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return stamp_of(st);
}

IoResult<FileStamp> file_stamp(const File& file) {
    struct stat st;
    if (::fstat(file.fd(), &st) != 0) return last_error();
    return stamp_of(st);
}

IoStatus create_directories(const fs::path& dir) {
    // An empty path is success; fs::create_directories reports no error for directories that
    // already exist.
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return ec;
    return {};
}

IoStatus remove_file(const fs::path& path) {
    // Linux answers EISDIR when unlinking a directory and POSIX allows EPERM, so only those two
    // cases try rmdir, which removes only an empty directory.
    if (::unlink(path.c_str()) == 0) return {};
    const std::error_code unlink_error = last_error();
    if (errno != EISDIR && errno != EPERM) return unlink_error;
    if (::rmdir(path.c_str()) == 0) return {};
    // Not a directory after all: the refusal to unlink is the answer.
    return errno == ENOTDIR ? unlink_error : last_error();
}

IoStatus remove_tree(const fs::path& path) {
    std::error_code ec;
    // fs::remove_all reports a missing path as zero entries removed, not as an error.
    fs::remove_all(path, ec);  // never follows links inside the tree
    if (ec) return ec;
    return {};
}

IoStatus rename_replace(const fs::path& from, const fs::path& to) {
    // Within one file system, rename replaces an existing target in one step.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

IoStatus create_directory(const fs::path& dir, unsigned mode) {
    // The mode given is reduced by the process umask.
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
}

IoStatus set_permissions(const fs::path& path, unsigned mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
}

IoStatus rename_no_replace(const fs::path& from, const fs::path& to) {
    // EINVAL or ENOSYS means that the kernel or file system lacks RENAME_NOREPLACE; any other
    // error is final.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system without the no-replace flag: look first, then rename.
    struct stat st;
    // lstat counts a dangling symlink at the target as existing.
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

File& File::operator=(File&& other) noexcept {
    // Self-move is a no-op; otherwise the held descriptor is closed before taking the other's.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult<std::uintmax_t> File::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_error();
    return static_cast<std::uintmax_t>(st.st_size);
}

// A result of 0 is end of file; an interrupted read is retried.
IoResult<std::size_t> File::read_some(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

IoStatus File::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take only part of the bytes, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

IoStatus File::sync() {
    if (::fsync(fd_) != 0) return last_error();
    return {};
}

IoStatus File::set_mode(unsigned mode) {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
}

IoStatus File::close() {
    // fd_ is cleared before closing so that neither the destructor nor a second close acts on the
    // descriptor again, even when close fails.
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return last_error();
    return {};
}

IoResult<File> create_new_file(const fs::path& path, unsigned mode) {
    // O_CREAT with O_EXCL fails with EEXIST if anything, a symlink included, already stands at the
    // path; the mode is reduced by the umask.
    int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    if (fd < 0) return last_error();
    return File(fd);
}

IoResult<File> open_for_writing(const fs::path& path) {
    // Without waiting for a FIFO's reader or a device; a FIFO without a
    // reader, or a socket, answers ENXIO.
    int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return errno == ENXIO ? not_a_regular_file() : last_error();
    struct stat st;
    return regular_only(fd, st);
}

IoStatus copy_file(const fs::path& from, const fs::path& to, bool flush) {
    // Non-blocking, so that a FIFO put in the file's place cannot stall the copy.
    struct stat st;
    auto in = open_regular_for_reading(from, st);
    if (!in) {
        // A source that is a directory or not a regular file is reported as not supported.
        const bool not_regular = in.error() == not_a_regular_file() || in.error() == std::errc::is_a_directory;
        return not_regular ? std::make_error_code(std::errc::not_supported) : in.error();
    }

    // The copy starts readable only by its owner and fails if `to` exists; the source's permission
    // bits are set once all bytes are written.
    auto out = create_new_file(to, 0600);
    if (!out) return out.error();
    auto copied = [&]() -> IoStatus {
        char buf[65536];
        for (;;) {
            auto n = in->read_some(buf, sizeof buf);
            if (!n) return n.error();
            if (*n == 0) break;
            if (auto st_write = out->write_all(std::string_view(buf, *n)); !st_write) return st_write;
        }
        if (auto st_mode = out->set_mode(st.st_mode & 07777); !st_mode) return st_mode;
        if (flush) {
            if (auto st_sync = out->sync(); !st_sync) return st_sync;
        }
        // An error from close is returned too, so a copy counts as done only if the close
        // succeeded.
        return out->close();
    }();
    if (!copied) {
        (void)out->close();
        (void)remove_file(to);
    }
    return copied;
}

IoStatus sync_directory(const fs::path& dir) {
    // fsync on a directory's descriptor makes its entries, such as a rename or a new name,
    // durable; an empty path means the current directory.
    int fd = open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return last_error();
    File file(fd);
    return file.sync();
}

IoStatus sync_file_system(const fs::path& path) {
    // syncfs flushes the whole file system holding the path; the open does not block, so a FIFO
    // there cannot stall it.
    int fd = open_retrying(path.empty() ? "." : path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return last_error();
    File file(fd);
    if (::syncfs(fd) != 0) return last_error();
    return {};
}

IoResult<Directory> open_directory(const fs::path& dir) {
    // O_DIRECTORY makes the open fail with ENOTDIR when the path is not a directory.
    int fd = open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return last_error();
    return Directory(File(fd));
}

IoResult<std::string> read_link_in(const Directory& dir, const std::string& name) {
    char buf[PATH_MAX];
    ssize_t n = ::readlinkat(dir.fd(), name.c_str(), buf, sizeof buf);
    if (n < 0) return last_error();
    // A link that fills PATH_MAX may have been truncated, so it is reported as too long.
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    return std::make_error_code(std::errc::filename_too_long);
}

IoStatus remove_file_in(const Directory& dir, const std::string& name) {
    // The same fallback as remove_file, relative to the open directory.
    if (::unlinkat(dir.fd(), name.c_str(), 0) == 0) return {};
    const std::error_code unlink_error = last_error();
    if (errno != EISDIR && errno != EPERM) return unlink_error;
    if (::unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) == 0) return {};
    // Not a directory after all: the refusal to unlink is the answer.
    return errno == ENOTDIR ? unlink_error : last_error();
}

IoResult<bool> try_lock_exclusive(const File& file) {
    for (;;) {
        // LOCK_NB makes a lock held elsewhere answer false at once; the lock lasts while the open
        // file description stays open.
        if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        return last_error();
    }
}

namespace {
// Asked once per process: a child made by fork asks again.
std::atomic<std::uint64_t> known_process_id{0};
}  // namespace

std::uint64_t process_id() {
    // A nonzero cached id is returned without a system call; threads racing on the first call each
    // get the same getpid value.
    std::uint64_t id = known_process_id.load(std::memory_order_relaxed);
    if (id != 0) return id;
    // The static initialiser registers the fork handler once; in the child it clears the cache so
    // that the child's first call asks getpid.
    static const int forgotten_in_children =
        ::pthread_atfork(nullptr, nullptr, [] { known_process_id.store(0, std::memory_order_relaxed); });
    (void)forgotten_in_children;
    id = static_cast<std::uint64_t>(::getpid());
    known_process_id.store(id, std::memory_order_relaxed);
    return id;
}

bool process_alive(int pid) {
    if (pid <= 0) return false;  // 0 and below name process groups, not one process
    // Signal 0 tests for the process without sending anything; EPERM means it exists under another
    // user, so every error but ESRCH counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::vector<std::pair<std::string, std::string>> environment() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        // The split is at the first '=', so "A=b=c" gives the pair A and b=c; an entry without '='
        // is skipped.
        pairs.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
    return pairs;
}

// With SIGPIPE ignored, a write to a closed pipe returns EPIPE instead of ending the process.
void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

// Enough to take apart a container of half a million members in either half
// (2 MB a block). Address space only, until a block is let go: its pages
// are never touched.
constexpr std::size_t memory_aside_block = std::size_t{2} << 20;
// Each slot holds a mapped block or null; the atomics let exchange hand any one block to a single
// thread. Eight blocks of 2 MiB reserve 16 MiB of address space.
std::array<std::atomic<void*>, 8> memory_aside{};

// Lets one block go while more than `keep` are left; false when none went.
bool let_memory_aside_go(std::size_t keep) {
    // With all 8 held, ordinary failures can release 4 blocks (keep 4); the last 4 go only while
    // an exception is in flight or being handled (keep 0).
    std::size_t left = 0;
    for (auto& block : memory_aside) left += block.load() != nullptr;
    if (left <= keep) return false;
    for (auto& block : memory_aside) {
        if (void* held = block.exchange(nullptr)) {
            ::munmap(held, memory_aside_block);
            return true;
        }
    }
    return false;
}

// Called when an allocation fails; it is then tried again, or fails with
// std::bad_alloc. A destructor cannot fail without ending the process, and
// destroying a JSON container takes memory: half the blocks are there for
// any allocation (a destructor among them), the other half for those made
// while an exception unwinds the stack or is handled (a container that
// failed to copy destroys in a handler what it had copied).
void on_allocation_failure() {
    // An exception that is unwinding or being handled marks the allocation as part of failure
    // handling.
    const bool failing = std::uncaught_exceptions() > 0 || std::current_exception() != nullptr;
    // Once nothing more can be let go, std::bad_alloc is thrown as for an allocator without a
    // handler.
    if (let_memory_aside_go(failing ? 0 : memory_aside.size() / 2)) return;
    throw std::bad_alloc();
}

}  // namespace

void set_memory_aside() {
    // The blocks are mapped before the handler is installed, so it has something to release from
    // the start.
    renew_memory_aside();
    std::set_new_handler(on_allocation_failure);
}

void renew_memory_aside() {
    for (auto& block : memory_aside) {
        // Only empty slots are filled, so a call after some blocks were let go tops the reserve
        // back up.
        if (block.load() != nullptr) continue;
        void* made = ::mmap(nullptr, memory_aside_block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // The first failed mapping stops the refill, leaving the remaining slots empty.
        if (made == MAP_FAILED) return;
        void* none = nullptr;
        // If another thread filled the slot meanwhile, this block is unmapped rather than lost.
        if (!block.compare_exchange_strong(none, made)) ::munmap(made, memory_aside_block);
    }
}

IoResult<fs::path> current_directory() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    if (ec) return ec;
    return p;
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace platform
