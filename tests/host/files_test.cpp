// Files and handles: CreateFileA's dispositions, sharing and refusals, and
// reading, writing, positioning and cutting files through handles.

#include "host.h"
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <optional>
#include <vector>

using namespace host;

namespace {

// Runs the host's file calls on real files in a temporary directory and compares both their
// results and what the disk holds afterwards. Many tests walk a table of cases through open_file,
// whose defaults ask for read and write access and share nothing, so a handle left open would
// spoil a later open of the same file. position reads the file pointer back through
// SetFilePointer. Handles that name no open file are tried last, against the calls that take one.
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
// Bits that can be combined; a share mode of 0 keeps other openers out.
constexpr DWORD SHARE_READ = 1, SHARE_WRITE = 2;

// With the default share of 0, a second open of the same path is refused until the first handle is
// closed.
HANDLE open_file(const std::string& p, DWORD disposition = OPEN_ALWAYS, DWORD share = 0,
                 DWORD access = RW) {
    return CreateFileA(p.c_str(), access, share, nullptr, disposition, 0, 0);
}

// The position, read back without moving.
DWORD position(HANDLE h) { return SetFilePointer(h, 0, nullptr, FILE_CURRENT); }

using Files = TempDir;

TEST_F(Files, DispositionsOpenCreateOrTruncate) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        std::optional<uintmax_t> size_after;  // none: no file afterwards
    };
    // Each disposition meets an existing five-byte file and a missing one. A size of 5 afterwards
    // means the content was left alone, 0 that the file was cut or newly made: CREATE_NEW on an
    // existing file fails and leaves 5, while CREATE_ALWAYS opens it and leaves 0.
    const Case cases[] = {
        {CREATE_NEW, true, false, 5},         {CREATE_NEW, false, true, 0},
        {CREATE_ALWAYS, true, true, 0},       {CREATE_ALWAYS, false, true, 0},
        {OPEN_EXISTING, true, true, 5},       {OPEN_EXISTING, false, false, {}},
        {OPEN_ALWAYS, true, true, 5},         {OPEN_ALWAYS, false, true, 0},
        {TRUNCATE_EXISTING, true, true, 0},   {TRUNCATE_EXISTING, false, false, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("disposition " + std::to_string(c.disposition) +
                     (c.exists ? " on an existing file" : " on a missing file"));
        // A new name for each case, so that no case finds a file left by an earlier one.
        std::string name = "f" + std::to_string(n++);
        std::string p = c.exists ? make_file(name.c_str(), "hello") : path(name.c_str());
        HANDLE h = open_file(p, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_NE(h, 0u);
            // The fallback counts when a case meant to fail opens after all: the real size then
            // differs from ~0u and is reported as well.
            EXPECT_EQ(GetFileSize(h, nullptr), c.size_after.value_or(~0u));
            EXPECT_TRUE(CloseHandle(h));
        }
        // Fatal, because file_size below throws when the file is missing.
        ASSERT_EQ(fs::exists(p), c.size_after.has_value());
        if (c.size_after) EXPECT_EQ(fs::file_size(p), *c.size_after);
    }
}

TEST_F(Files, OpenAlwaysCreatesEmptyFileWithUmaskApplied) {
    // 027 takes write from the group and everything from others, so a creation mode of 0666
    // becomes 0640. The mask belongs to the whole process and is put back right after the open.
    mode_t old = umask(027);
    HANDLE h = open_file(path("new"));
    umask(old);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);
    struct stat st;
    ASSERT_EQ(stat(path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(Files, NoSharingExcludesOtherOpenersUntilClosed) {
    struct Case {
        DWORD first, second;
        bool second_opens;
    };
    // Both sides have a say: a holder that shares nothing refuses a willing second opener, and a
    // second opener that wants the file to itself is refused by a sharing holder. In the last row
    // neither mode is zero and both get in, although the second also asks for write access.
    const Case cases[] = {
        {0, 0, false},
        {0, SHARE_READ | SHARE_WRITE, false},
        {SHARE_READ, 0, false},
        {SHARE_READ, SHARE_READ | SHARE_WRITE, true},
    };
    std::string p = make_file("held", "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE("share " + std::to_string(c.first) + " then " + std::to_string(c.second));
        HANDLE h1 = open_file(p, OPEN_EXISTING, c.first);
        ASSERT_NE(h1, INVALID_HANDLE_VALUE);
        HANDLE h2 = open_file(p, OPEN_EXISTING, c.second);
        EXPECT_EQ(h2 != INVALID_HANDLE_VALUE, c.second_opens);
        if (h2 != INVALID_HANDLE_VALUE) CloseHandle(h2);
        // Fatal, because a file still held would make the exclusive open below and the later cases
        // fail for the wrong reason.
        ASSERT_TRUE(CloseHandle(h1));
        // Once the holder has closed, an exclusive opener gets in.
        HANDLE h3 = open_file(p, OPEN_EXISTING, 0);
        EXPECT_NE(h3, INVALID_HANDLE_VALUE);
        CloseHandle(h3);
    }
}

TEST_F(Files, RefusedOpenLeavesHeldFileUncut) {
    std::string p = make_file("held", "hello");
    HANDLE holder = open_file(p, OPEN_EXISTING, 0);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Both dispositions cut the file they open, so sharing has to be settled before the cut. If
    // the file were truncated as part of opening it, the refusal would come too late and the size
    // would be 0 instead of 5.
    for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(open_file(p, disposition), INVALID_HANDLE_VALUE) << disposition;
        EXPECT_EQ(fs::file_size(p), 5u) << disposition;
    }
    CloseHandle(holder);
}

TEST_F(Files, FailedOpensLeaveNothingOpen) {
    std::string held = make_file("held", "x");
    std::string existing = make_file("existing", "x");
    HANDLE holder = open_file(held, OPEN_EXISTING, 0);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct Case {
        const char* what;
        std::string name;
        DWORD access, disposition;
    };
    // A refusal may come after a descriptor has already been obtained, as for a directory opened
    // for reading or a file that is held. Such a path has to close the descriptor before it
    // returns, which the count below checks.
    const Case cases[] = {
        {"directory, read and write", dir_.string(), RW, OPEN_ALWAYS},
        // open() itself accepts a directory for reading; CreateFileA must not.
        {"directory, read only", dir_.string(), GENERIC_READ, OPEN_EXISTING},
        {"file held by another opener", held, RW, OPEN_ALWAYS},
        {"CREATE_NEW on an existing file", existing, RW, CREATE_NEW},
        {"OPEN_EXISTING on a missing file", path("missing"), RW, OPEN_EXISTING},
        {"unknown disposition", existing, RW, 6},
        {"disposition 0", existing, RW, 0},
        {"TRUNCATE_EXISTING without write access", existing, GENERIC_READ, TRUNCATE_EXISTING},
        {"empty name", "", RW, OPEN_ALWAYS},
    };
    // Counted after the holder is open, so that its descriptor is part of both counts.
    int before = open_fd_count();
    for (const Case& c : cases)
        EXPECT_EQ(open_file(c.name, c.disposition, 0, c.access), INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(CreateFileA(nullptr, RW, 0, nullptr, OPEN_ALWAYS, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_fd_count(), before);
    // Still its one byte: neither the unknown dispositions nor the truncation without write access
    // touched the content.
    EXPECT_EQ(fs::file_size(existing), 1u);
    CloseHandle(holder);
}

// 0 when every case behaves, else the number of the first case that did not.
int check_permissions(const std::vector<std::pair<std::string, mode_t>>& files) {
    struct Case {
        // Index into files, whose order the caller has to keep: modes 000, 444, 666.
        size_t file;
        DWORD access;
        bool opens;
    };
    const Case cases[] = {
        {0, GENERIC_READ, false},  // mode 000
        {1, RW, false},            // mode 444
        {1, GENERIC_READ, true},
        {2, RW, true},             // mode 666
    };
    int n = 0;
    for (const Case& c : cases) {
        // Counting from 1 leaves 0 free for success, and the number is small enough to serve as an
        // exit status.
        ++n;
        HANDLE h = open_file(files[c.file].first, OPEN_EXISTING, 0, c.access);
        // Returns the case number instead of using an expectation, because this may run in a child
        // process that hands its result back as an exit status.
        if ((h != INVALID_HANDLE_VALUE) != c.opens) return n;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return 0;
}

TEST_F(Files, FileWithoutPermissionCannotBeOpened) {
    std::vector<std::pair<std::string, mode_t>> files = {
        {make_file("none", "x"), 0000}, {make_file("readonly", "x"), 0444},
        {make_file("readwrite", "x"), 0666}};
    // chmod is not subject to the umask, so the files get exactly these modes.
    for (auto& [p, mode] : files) ASSERT_EQ(chmod(p.c_str(), mode), 0);
    // An ordinary user is already bound by the mode bits, so the cases can run in this process.
    if (geteuid() != 0) {
        EXPECT_EQ(check_permissions(files), 0);
        return;
    }
    // Root passes every permission check: run the cases in a child that has
    // given up root for the unprivileged "nobody" (65534).
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    // The directory was opened up to 0755 so that the child can still reach the files by path. The
    // group is changed first, because after setuid the process may no longer change it. Status 100
    // means root could not be given up and cannot be mistaken for a case number, which runs from 1
    // to 4.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
            _exit(check_permissions(files));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Files, ReadAndWriteReportCountsAndEndOfFile) {
    HANDLE h = open_file(path("data"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 99;
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    EXPECT_TRUE(WriteFile(h, "", 0, &done, nullptr));
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(WriteFile(h, "ab", 2, nullptr, nullptr));  // the count is optional
    // 10 + 0 + 2 bytes: each write continues where the one before it stopped.
    EXPECT_EQ(GetFileSize(h, nullptr), 12u);

    // The writes left the pointer at 12, the end of the file; without this move the read would
    // return 0 bytes.
    ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    char buf[100] = {};
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(done, 12u);
    EXPECT_EQ(std::string(buf, done), "0123456789ab");
    done = 99;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));  // at the end: success, 0 bytes
    EXPECT_EQ(done, 0u);
    CloseHandle(h);

    // The handles for one-way access also share nothing, so each is closed before the next is
    // opened.
    HANDLE ro = open_file(path("data"), OPEN_EXISTING, 0, GENERIC_READ);
    // A refused transfer must still store its count: the 99 has to become 0.
    done = 99;
    EXPECT_FALSE(WriteFile(ro, "x", 1, &done, nullptr));
    EXPECT_EQ(done, 0u);
    CloseHandle(ro);
    HANDLE wo = open_file(path("data"), OPEN_EXISTING, 0, GENERIC_WRITE);
    done = 99;
    EXPECT_FALSE(ReadFile(wo, buf, 1, &done, nullptr));
    EXPECT_EQ(done, 0u);
    CloseHandle(wo);
    EXPECT_EQ(contents(path("data")), "0123456789ab");
}

TEST_F(Files, SetEndOfFileCutsOrExtendsAtThePosition) {
    std::string p = make_file("ten", "0123456789");
    HANDLE h = open_file(p);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    DWORD done;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &done, nullptr));
    // Writing three bytes left the pointer at 3, so the ten-byte file is cut there, and the
    // pointer stays put.
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 3u);
    EXPECT_EQ(position(h), 3u);
    // Moving past the end does not change the size by itself; the SetEndOfFile that follows grows
    // the file from 3 to 8 bytes, and the gap reads as zeros.
    ASSERT_EQ(SetFilePointer(h, 8, nullptr, FILE_BEGIN), 8u);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 8u);
    CloseHandle(h);
    // The length is given because a string built from the literal alone would stop at the first
    // zero byte.
    EXPECT_EQ(contents(p), std::string("abc\0\0\0\0\0", 8));
}

TEST_F(Files, FilePointerMovesAndRefusesBadTargets) {
    HANDLE h = open_file(make_file("ten", "0123456789"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Step {
        int32_t distance;
        DWORD method;
        DWORD result, position_after;
    };
    // The rows build on one another: from 4 back by 1 is 3, then two before the end of ten bytes
    // is 8. The refused moves must leave 8 in place, which the position column checks.
    const Step steps[] = {
        {4, FILE_BEGIN, 4, 4},
        {-1, FILE_CURRENT, 3, 3},
        {-2, FILE_END, 8, 8},
        {-20, FILE_CURRENT, 0xFFFFFFFF, 8},  // before the start: refused, not moved
        {1, 3, 0xFFFFFFFF, 8},               // no such method
        {20, FILE_BEGIN, 20, 20},            // past the end is allowed
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("move " + std::to_string(s.distance) + " by method " + std::to_string(s.method));
        EXPECT_EQ(SetFilePointer(h, s.distance, nullptr, s.method), s.result);
        EXPECT_EQ(position(h), s.position_after);
    }
    CloseHandle(h);
}

TEST_F(Files, PositionsAndSizesBeyond4GiBUseTheHighCell) {
    HANDLE h = open_file(path("sparse"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // High and low cells form one 64-bit distance: 1 * 2^32 + 5 = 4294967301. On return the cell
    // holds the upper half of the new position.
    int32_t high = 1;
    EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
    EXPECT_EQ(high, 1);
    // Without a high cell the position cannot be told, so the call fails.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0xFFFFFFFFu);
    // Extends the file to 2^32 + 5 bytes without writing data, so a file system with sparse files
    // stores next to nothing.
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD size_high = 0;
    EXPECT_EQ(GetFileSize(h, &size_high), 5u);
    EXPECT_EQ(size_high, 1u);
    high = -1;  // with a high cell, -5 is the 64-bit -5
    // From 2^32 + 5 back by 5 is 2^32, whose low half is 0 and high half 1.
    EXPECT_EQ(SetFilePointer(h, -5, &high, FILE_CURRENT), 0u);
    EXPECT_EQ(high, 1);
    high = 0;  // ... and a low cell with its top bit set is not negative
    // INT32_MIN has the bits 0x80000000. With a high cell of 0 it means 2^31 from the start; read
    // as a signed distance it would lie before the start and be refused.
    EXPECT_EQ(SetFilePointer(h, INT32_MIN, &high, FILE_BEGIN), 0x80000000u);
    EXPECT_EQ(high, 0);
    CloseHandle(h);
}

TEST_F(Files, MoveFileExRenamesAndReplacesOnlyWhenAsked) {
    std::string a = make_file("a", "new"), b = make_file("b", "old");
    // Without the flag an existing target stays as it was.
    EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
    EXPECT_EQ(contents(b), "old");
    for (DWORD flags : {MOVEFILE_REPLACE_EXISTING,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        // Both files are made afresh, because a successful move uses up the source and replaces
        // the target.
        make_file("a", "new");
        make_file("b", "old");
        EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), flags));
        EXPECT_EQ(contents(b), "new");
        EXPECT_FALSE(fs::exists(a));
    }
    // A free target needs no flag; a missing source, an empty name or an
    // unknown flag is refused and changes nothing.
    std::string c = path("c");
    EXPECT_TRUE(MoveFileExA(b.c_str(), c.c_str(), MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(contents(c), "new");
    // The move above took b away, so the source is missing; the flag must not cost c its content
    // before that is noticed.
    EXPECT_FALSE(MoveFileExA(b.c_str(), c.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExA("", c.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExA(c.c_str(), "", MOVEFILE_REPLACE_EXISTING));
    // The source exists and the target name is free, so the flag alone causes the refusal.
    EXPECT_FALSE(MoveFileExA(c.c_str(), b.c_str(), 4));   // MOVEFILE_DELAY_UNTIL_REBOOT
    EXPECT_EQ(contents(c), "new");
    EXPECT_FALSE(fs::exists(b));
}

// A new image is made by removing any file of its name and creating it
// afresh: neither step may reach through a link to another file.
TEST_F(Files, DeleteAndCreateNewNeverReachThroughALink) {
    std::string target = make_file("target", "keep");
    std::string sym = path("sym"), hard = path("hard"), dangling = path("dangling");
    ASSERT_EQ(symlink(target.c_str(), sym.c_str()), 0);
    ASSERT_EQ(link(target.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(path("nowhere").c_str(), dangling.c_str()), 0);
    // CREATE_NEW refuses any link, even one that names no file.
    for (const std::string& p : {sym, dangling}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(open_file(p, CREATE_NEW, 0, GENERIC_WRITE), INVALID_HANDLE_VALUE);
    }
    // Creating through the dangling link would have made this file.
    EXPECT_FALSE(fs::exists(path("nowhere")));
    // Deleting removes the link's own name.
    for (const std::string& p : {sym, hard, dangling}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(DeleteFileA(p.c_str()));
        // symlink_status looks at the name itself. A plain exists follows links and would call the
        // dangling one missing even if it had not been deleted.
        EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
    }
    EXPECT_EQ(contents(target), "keep");
    // The file had two names, target and hard; deleting hard leaves one. Symbolic links do not
    // count.
    EXPECT_EQ(fs::hard_link_count(target), 1u);
    // A missing file, an empty name and a directory are refused.
    fs::create_directory(path("dir"));
    EXPECT_FALSE(DeleteFileA(path("sym").c_str()));
    EXPECT_FALSE(DeleteFileA(""));
    EXPECT_FALSE(DeleteFileA(path("dir").c_str()));
    EXPECT_TRUE(fs::is_directory(path("dir")));
    EXPECT_TRUE(DeleteFileA(target.c_str()));
    EXPECT_FALSE(fs::exists(target));
}

TEST(Handles, UnknownOrClosedHandlesAreRefused) {
    // An open descriptor whose plain number is tried as a handle below; it must be refused and
    // stay open.
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char tmpl[] = "/tmp/qhost-closed-XXXXXX";
    int tmp = mkstemp(tmpl);
    close(tmp);
    HANDLE closed = CreateFileA(tmpl, RW, 0, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(closed));
    unlink(tmpl);

    // Besides values that were never handles, the list has one that was valid until just now and
    // the number right after it, so a handle must stop working once closed and its neighbour must
    // not be taken for it.
    const HANDLE bad[] = {0, INVALID_HANDLE_VALUE, static_cast<HANDLE>(fd), 0xDEAD0000u,
                          closed, closed + 1};
    char buf[4];
    DWORD done;
    int32_t high = 0;
    for (HANDLE h : bad) {
        SCOPED_TRACE("handle " + std::to_string(h));
        EXPECT_FALSE(ReadFile(h, buf, 1, &done, nullptr));
        EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
        EXPECT_EQ(GetFileSize(h, nullptr), 0xFFFFFFFFu);
        EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0xFFFFFFFFu);
        EXPECT_FALSE(SetEndOfFile(h));
        EXPECT_FALSE(CloseHandle(h));
    }
    // The raw descriptor passed as a handle was not closed behind our back.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

}  // namespace
