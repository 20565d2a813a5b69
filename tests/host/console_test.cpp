// The console: standard handles, byte-by-byte input to its end, output,
// terminal line reads and the title sequence.

#include "host.h"
#include "support.h"

#include <fcntl.h>
#include <poll.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace host;

namespace {

// Plays the far side of the console through a pipe, pseudo-terminal or temporary file while the
// host calls run on the near side. Where a standard descriptor is involved, a Redirect covers it
// for one inner block; results are kept in locals and checked after the block has ended. A pipe's
// reader sees the end of input once the write end is closed, so tests close it early through
// close_wr, and the destructors of Pipe and Pty release what is still open.
struct Pipe {
    int rd = -1, wr = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) rd = fds[0], wr = fds[1];
    }
    ~Pipe() {
        close_wr();
        if (rd >= 0) close(rd);
    }
    void close_wr() {
        if (wr >= 0) close(wr);
        // Marks the end as closed, so the destructor does not close the same number again after it
        // may have been reused.
        wr = -1;
    }
};

// A pseudo-terminal: the test plays the terminal on the master side.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The name stays empty if a step fails; tests assert on that before they use the terminal.
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    // What the terminal received: waits for the first bytes, then takes
    // whatever has arrived.
    std::string received() {
        std::string s;
        pollfd p{master, POLLIN, 0};
        char buf[256];
        // The first bytes get five seconds to arrive; after that, 100 ms of silence ends the loop.
        // On Linux a master whose last slave has closed gives an error once drained, which ends it
        // too.
        for (int wait = 5000; poll(&p, 1, wait) == 1; wait = 100) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            s.append(buf, static_cast<size_t>(n));
        }
        return s;
    }
};

TEST(Console, StandardHandlesAreDistinctCells) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE),
           err = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {in, out, err}) {
        EXPECT_NE(h, 0u);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
    }
    EXPECT_NE(in, out);
    EXPECT_NE(out, err);
    EXPECT_NE(in, err);
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
    EXPECT_EQ(GetStdHandle(0), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetConsoleMode(in, 5));
}

TEST(Console, InputIsReadByteByByteUntilItEnds) {
    Pipe p;
    ASSERT_EQ(write(p.wr, "hi", 2), 2);
    // Without this the third read would block: the pipe would be empty but still open for writing.
    p.close_wr();
    std::vector<std::pair<BOOL, DWORD>> results;
    std::string got;
    {
        Redirect r(0, p.rd);
        for (int i = 0; i < 4; ++i) {
            char c = 0;
            DWORD done = 99;
            BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &done, nullptr);
            results.push_back({ok, done});
            if (done) got += c;
        }
    }
    EXPECT_EQ(got, "hi");
    using R = std::pair<BOOL, DWORD>;
    // Two reads deliver a byte each, then end of input is reported as success with a count of 0,
    // and again so when asked once more.
    EXPECT_EQ(results, (std::vector<R>{{1, 1}, {1, 1}, {1, 0}, {1, 0}}));
}

TEST(Console, ReadGathersPartialTransfersFromAPipe) {
    // More than a pipe holds, written in small pieces: one ReadFile must
    // collect all of it.
    const size_t size = 1 << 20;
    Pipe p;
    // The writer needs its own thread, since write blocks once the pipe is full and nobody reads.
    std::thread writer([&] {
        std::vector<char> chunk(1000);
        for (size_t sent = 0; sent < size;) {
            size_t n = std::min(chunk.size(), size - sent);
            // 251 shares no factor with the piece size of 1000, so a lost or swapped piece shows:
            // byte 1000 holds 1000 % 251 = 247, not 0.
            for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>((sent + i) % 251);
            sent += static_cast<size_t>(write(p.wr, chunk.data(), n));
        }
        p.close_wr();
    });
    std::vector<char> buf(size + 16);
    DWORD done = 0, after = 99;
    BOOL ok, ok_after;
    size_t left = 0;
    {
        Redirect r(0, p.rd);
        ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf.data(), size, &done, nullptr);
        // Take whatever a short read left behind, so the writer can finish.
        char rest[4096];
        for (ssize_t n; (n = read(p.rd, rest, sizeof rest)) > 0;) left += static_cast<size_t>(n);
        writer.join();
        ok_after = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf.data(), 16, &after, nullptr);
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(left, 0u);
    ASSERT_EQ(done, size);
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i) wrong += buf[i] != static_cast<char>(i % 251);
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(ok_after);
    EXPECT_EQ(after, 0u);
}

TEST(Console, OutputAndErrorHandlesWriteToTheirDescriptors) {
    for (auto [which, fd] : {std::pair{STD_OUTPUT_HANDLE, 1}, std::pair{STD_ERROR_HANDLE, 2}}) {
        SCOPED_TRACE("fd " + std::to_string(fd));
        Pipe p;
        BOOL ok;
        DWORD done = 0;
        {
            Redirect r(fd, p.wr);
            ok = WriteFile(GetStdHandle(which), "hello", 5, &done, nullptr);
        }
        // With the write end closed, a WriteFile that sent nothing makes the read below return 0
        // instead of blocking.
        p.close_wr();
        char buf[16];
        ssize_t n = read(p.rd, buf, sizeof buf);
        EXPECT_TRUE(ok);
        EXPECT_EQ(done, 5u);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hello");
    }
}

TEST(Console, TerminalReadStopsAtTheEndOfALine) {
    Pty t;
    ASSERT_FALSE(t.slave.empty());
    HANDLE h = CreateFileA(t.slave.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                           OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Both lines are queued before the first read. The five-byte buffer has room for part of the
    // second line, yet ReadFile must stop after three bytes, whereas on a pipe it goes on
    // gathering.
    ASSERT_EQ(write(t.master, "ab\ncd\n", 6), 6);
    char buf[5];
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
    // Fatal: after a read that ran past the line, the next one would block.
    ASSERT_EQ(std::string(buf, done), "ab\n");
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(std::string(buf, done), "cd\n");
    CloseHandle(h);
}

TEST(Console, TitleIsSentOnlyToATerminal) {
    Pty t;
    ASSERT_FALSE(t.slave.empty());
    int slave = open(t.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    BOOL ok;
    {
        Redirect r(1, slave);
        // Control bytes cannot break out of the sequence.
        ok = SetConsoleTitleA("Quor\033vadine\007");
    }
    close(slave);
    EXPECT_TRUE(ok);
    // ESC ]0; opens the title sequence and BEL ends it. The ESC and BEL inside the title are
    // dropped, so the one BEL left is the terminator.
    EXPECT_EQ(t.received(), "\033]0;Quorvadine\007");

    char tmpl[] = "/tmp/qhost-title-XXXXXX";
    int file = mkstemp(tmpl);
    ASSERT_GE(file, 0);
    {
        Redirect r(1, file);
        ok = SetConsoleTitleA("Quorvadine");
    }
    EXPECT_TRUE(ok);
    // The call succeeds, yet the file is still empty.
    EXPECT_EQ(lseek(file, 0, SEEK_END), 0);
    close(file);
    unlink(tmpl);
}

}  // namespace
