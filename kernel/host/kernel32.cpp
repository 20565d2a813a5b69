// kernel32 on Linux: console, files and handles, memory, time, the process.
//
// A HANDLE is an index into a table of file descriptors, encoded as
// HANDLE_BASE + 4 * index: never 0, never INVALID_HANDLE_VALUE, and never a
// small number, so a raw fd or a stray count is refused rather than taken
// for some open file. Slots 0..2 are the standard handles and are never
// given to a file, so a standard handle cannot come to mean some other file
// after it has been closed. Only one thread calls the host layer: the table
// has no lock.

#include "host.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using host::SYSTEMTIME;

namespace {

constexpr BOOL TRUE_ = 1, FALSE_ = 0;
constexpr DWORD INVALID_SIZE = 0xFFFFFFFFu;  // INVALID_FILE_SIZE, INVALID_SET_FILE_POINTER
constexpr size_t STD_SLOTS = 3;
constexpr HANDLE HANDLE_BASE = 0x10000;
// The most one read() or write() call moves on Linux; larger requests loop.
constexpr size_t MAX_CHUNK = 0x7FFFF000u;

struct Slot {
    int fd;  // -1: free
};

std::vector<Slot>& slots() {
    static std::vector<Slot> table{{0}, {1}, {2}};
    return table;
}

HANDLE handle_of(size_t index) { return HANDLE_BASE + static_cast<HANDLE>(index) * 4; }

// The slot index of a handle, or SIZE_MAX for one this table never gave out.
size_t index_of(HANDLE h) {
    if (h < HANDLE_BASE || (h - HANDLE_BASE) % 4 != 0) return SIZE_MAX;
    size_t index = (h - HANDLE_BASE) / 4;
    return index < slots().size() ? index : SIZE_MAX;
}

// The fd behind a handle, or -1 for an unknown or closed handle.
int fd_of(HANDLE h) {
    size_t index = index_of(h);
    return index == SIZE_MAX ? -1 : slots()[index].fd;
}

HANDLE add_fd(int fd) {
    auto& table = slots();
    for (size_t i = STD_SLOTS; i < table.size(); ++i) {
        if (table[i].fd < 0) {
            table[i].fd = fd;
            return handle_of(i);
        }
    }
    table.push_back({fd});
    return handle_of(table.size() - 1);
}

int open_flags(DWORD access, DWORD disposition, bool* ok) {
    constexpr DWORD GENERIC_ALL = 0x10000000u;
    bool rd = access & (host::GENERIC_READ | GENERIC_ALL);
    bool wr = access & (host::GENERIC_WRITE | GENERIC_ALL);
    // Access 0 (query only) still needs a descriptor: open it for reading.
    int flags = wr ? (rd ? O_RDWR : O_WRONLY) : O_RDONLY;
    *ok = true;
    switch (disposition) {
        case host::CREATE_NEW: return flags | O_CREAT | O_EXCL;
        case host::OPEN_EXISTING: return flags;
        case host::OPEN_ALWAYS: return flags | O_CREAT;
        // Truncation happens after the lock is taken (see CreateFileA), so
        // these two need write access of their own.
        case host::CREATE_ALWAYS: *ok = wr; return flags | O_CREAT;
        case host::TRUNCATE_EXISTING: *ok = wr; return flags;
        default: *ok = false; return 0;
    }
}

// The blocks GlobalAlloc handed out and GlobalFree has not taken back.
std::unordered_set<uint32_t>& live_blocks() {
    static std::unordered_set<uint32_t> blocks;
    return blocks;
}

}  // namespace

extern "C" {

// --- console ---------------------------------------------------------------

HANDLE WINAPI GetStdHandle(DWORD which) {
    switch (which) {
        case host::STD_INPUT_HANDLE: return handle_of(0);
        case host::STD_OUTPUT_HANDLE: return handle_of(1);
        case host::STD_ERROR_HANDLE: return handle_of(2);
        default: return host::INVALID_HANDLE_VALUE;
    }
}

// The terminal keeps its own line editing and echo; there is nothing to set.
BOOL WINAPI SetConsoleMode(HANDLE, DWORD) { return TRUE_; }

BOOL WINAPI SetConsoleTitleA(const char* title) {
    if (!title) return FALSE_;
    if (!isatty(1)) return TRUE_;
    // OSC 0 sets the window title; control bytes in the title would end the
    // sequence early or start another one, so they are left out.
    std::string seq = "\033]0;";
    for (const char* p = title; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) seq += *p;
    }
    seq += '\007';
    DWORD done = 0;
    return WriteFile(handle_of(1), seq.data(), seq.size(), &done, nullptr);
}

// --- files and handles -------------------------------------------------------

HANDLE WINAPI CreateFileA(const char* name, DWORD access, DWORD share, void*,
                          DWORD disposition, DWORD, HANDLE) {
    if (!name || !*name) return host::INVALID_HANDLE_VALUE;
    bool ok;
    int flags = open_flags(access, disposition, &ok);
    if (!ok) return host::INVALID_HANDLE_VALUE;
    int fd;
    do {
        fd = open(name, flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return host::INVALID_HANDLE_VALUE;

    struct stat st;
    bool good = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) &&
                flock(fd, (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
    // Only a file we hold may be cut short: O_TRUNC at open() would empty a
    // file that another opener has locked.
    if (good && (disposition == host::CREATE_ALWAYS || disposition == host::TRUNCATE_EXISTING))
        good = ftruncate(fd, 0) == 0;
    if (!good) {
        close(fd);
        return host::INVALID_HANDLE_VALUE;
    }
    return add_fd(fd);
}

BOOL WINAPI ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, void*) {
    if (done) *done = 0;
    int fd = fd_of(h);
    if (fd < 0) return FALSE_;
    // A terminal hands over one line per read, like a console in line mode;
    // waiting for the rest of the count would block on the next line.
    bool one_read = count > 1 && isatty(fd);
    char* p = static_cast<char*>(buffer);
    DWORD total = 0;
    BOOL result = TRUE_;
    while (total < count) {
        size_t want = count - total;
        ssize_t n = read(fd, p + total, want < MAX_CHUNK ? want : MAX_CHUNK);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = FALSE_;
            break;
        }
        if (n == 0) break;  // end of input: success with what came so far
        total += static_cast<DWORD>(n);
        if (one_read) break;
    }
    if (done) *done = total;
    return result;
}

BOOL WINAPI WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, void*) {
    if (done) *done = 0;
    int fd = fd_of(h);
    if (fd < 0) return FALSE_;
    const char* p = static_cast<const char*>(buffer);
    DWORD total = 0;
    BOOL result = TRUE_;
    while (total < count) {
        size_t want = count - total;
        ssize_t n = write(fd, p + total, want < MAX_CHUNK ? want : MAX_CHUNK);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = FALSE_;
            break;
        }
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return result;
}

DWORD WINAPI GetFileSize(HANDLE h, DWORD* high) {
    int fd = fd_of(h);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return INVALID_SIZE;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (high) *high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

DWORD WINAPI SetFilePointer(HANDLE h, int32_t distance, int32_t* high, DWORD method) {
    int fd = fd_of(h);
    if (fd < 0) return INVALID_SIZE;
    // With a high cell the distance is a 64-bit signed number split in two
    // halves; without it, the low cell alone is signed.
    int64_t offset = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                                 static_cast<uint32_t>(distance))
                          : static_cast<int64_t>(distance);
    int64_t base;
    if (method == host::FILE_BEGIN) {
        base = 0;
    } else if (method == host::FILE_CURRENT) {
        off_t cur = lseek(fd, 0, SEEK_CUR);
        if (cur < 0) return INVALID_SIZE;
        base = cur;
    } else if (method == host::FILE_END) {
        struct stat st;
        if (fstat(fd, &st) != 0) return INVALID_SIZE;
        base = st.st_size;
    } else {
        return INVALID_SIZE;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return INVALID_SIZE;
    // A position that the caller could not be told in one cell is refused
    // rather than reached.
    if (!high && target > static_cast<int64_t>(UINT32_MAX)) return INVALID_SIZE;
    if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) return INVALID_SIZE;
    if (high) *high = static_cast<int32_t>(static_cast<uint64_t>(target) >> 32);
    return static_cast<DWORD>(target);
}

BOOL WINAPI SetEndOfFile(HANDLE h) {
    int fd = fd_of(h);
    if (fd < 0) return FALSE_;
    off_t pos = lseek(fd, 0, SEEK_CUR);
    return pos >= 0 && ftruncate(fd, pos) == 0 ? TRUE_ : FALSE_;
}

BOOL WINAPI CloseHandle(HANDLE h) {
    int fd = fd_of(h);
    if (fd < 0) return FALSE_;
    slots()[index_of(h)].fd = -1;
    // On Linux the descriptor is gone even when close() reports EINTR.
    return close(fd) == 0 || errno == EINTR ? TRUE_ : FALSE_;
}

// Renames a file or directory. Without MOVEFILE_REPLACE_EXISTING an existing
// target is refused (renameat2 makes the test and the rename one step); with
// MOVEFILE_WRITE_THROUGH the file's data reach the disk before the rename,
// and the rename itself before the call returns, so a file renamed over
// another is never found empty after a crash. Delayed moves and moves that
// would copy between file systems are not offered.
BOOL WINAPI MoveFileExA(const char* existing, const char* target, DWORD flags) {
    constexpr DWORD REPLACE = host::MOVEFILE_REPLACE_EXISTING;
    constexpr DWORD THROUGH = host::MOVEFILE_WRITE_THROUGH;
    if (!existing || !*existing || !target || !*target || (flags & ~(REPLACE | THROUGH)))
        return FALSE_;
    if (flags & THROUGH) {
        int fd = open(existing, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return FALSE_;
        bool synced = fsync(fd) == 0 || errno == EINVAL;  // a directory may refuse
        close(fd);
        if (!synced) return FALSE_;
    }
    int done = (flags & REPLACE) ? rename(existing, target)
                                 : renameat2(AT_FDCWD, existing, AT_FDCWD, target, RENAME_NOREPLACE);
    if (done != 0) return FALSE_;
    if (flags & THROUGH) {
        std::string dir(target);
        size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    return TRUE_;
}

// Removes a file's name. A symbolic link is removed itself, never the file it
// names; a hard link's other names keep the file. A directory is refused.
BOOL WINAPI DeleteFileA(const char* name) {
    if (!name || !*name) return FALSE_;
    return unlink(name) == 0 ? TRUE_ : FALSE_;
}

// --- the process, memory, time -----------------------------------------------

// exit() rather than _exit(): libraries such as Allegro restore the screen
// and the keyboard from atexit handlers.
void WINAPI ExitProcess(DWORD code) { exit(static_cast<int>(code)); }

// Only fixed memory: the handle is the block's address, whatever the flags.
uint32_t WINAPI GlobalAlloc(DWORD flags, DWORD size) {
    size_t n = size ? size : 1;  // a 0-byte block is still a distinct block
    void* p = (flags & host::GMEM_ZEROINIT) ? calloc(1, n) : malloc(n);
    const uint32_t block = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    if (block) live_blocks().insert(block);
    return block;
}

// A block that GlobalAlloc did not hand out (or that is already free) is
// refused, as Windows does, by giving it back: the C library would abort.
// Freeing 0 does nothing.
uint32_t WINAPI GlobalFree(uint32_t block) {
    if (!block) return 0;
    if (!live_blocks().erase(block)) return block;
    free(reinterpret_cast<void*>(static_cast<uintptr_t>(block)));
    return 0;
}

void WINAPI Sleep(DWORD milliseconds) {
    constexpr DWORD INFINITE = 0xFFFFFFFFu;
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) pause();
    }
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void WINAPI GetLocalTime(SYSTEMTIME* out) {
    if (!out) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    out->wYear = static_cast<uint16_t>(local.tm_year + 1900);
    out->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    out->wDay = static_cast<uint16_t>(local.tm_mday);
    out->wHour = static_cast<uint16_t>(local.tm_hour);
    out->wMinute = static_cast<uint16_t>(local.tm_min);
    // SYSTEMTIME has no leap second.
    out->wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    out->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

}  // extern "C"
