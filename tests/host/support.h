// Helpers shared by the host layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// A fresh directory per test, removed with everything in it afterwards.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qhost-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    std::string make_file(const char* name, const std::string& bytes) const {
        std::string p = path(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }
    static std::string contents(const std::string& p) {
        std::string s;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) return s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        std::fclose(f);
        return s;
    }
    fs::path dir_;
};

// The number of file descriptors this process has open.
inline int open_fd_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the directory stream's own descriptor
}

// Points fd at another open file for the life of the object.
class Redirect {
public:
    Redirect(int fd, int to) : fd_(fd), saved_(dup(fd)) {
        std::fflush(nullptr);
        dup2(to, fd);
    }
    ~Redirect() {
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int fd_, saved_;
};
