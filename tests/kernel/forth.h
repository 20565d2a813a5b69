// An in-process Forth system for tests: a fresh memory image with the
// kernel laid into it, and a way to evaluate text and look at the bytes
// that were laid.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "image.h"
#include "kernel.h"
#include "messages.h"

namespace test {

// Enters Forth from C++: void enter(uint32_t xt, uint32_t* state), where
// state holds ESI and EAX before the call and after it.
class Entry : public Xbyak::CodeGenerator {
public:
    Entry() {
        push(ebx);
        push(esi);
        push(edi);
        push(ebp);
        mov(ecx, ptr[esp + 20]);
        mov(edx, ptr[esp + 24]);
        push(edx);
        mov(esi, ptr[edx]);
        mov(eax, ptr[edx + 4]);
        call(ecx);
        pop(edx);
        mov(ptr[edx], esi);
        mov(ptr[edx + 4], eax);
        pop(ebp);
        pop(edi);
        pop(esi);
        pop(ebx);
        ret();
    }
    void operator()(uint32_t xt, uint32_t* state) {
        getCode<void (*)(uint32_t, uint32_t*)>()(xt, state);
    }
};

class Forth {
public:
    Forth() {
        base_ = image::reserve();
        k_ = std::make_unique<kernel::Kernel>(base_);
        static const uint8_t no_image[4] = {0, 0, 0, 0};
        layout_ = image::place(base_, k_->size(), nullptr, 0, no_image, 4);
        k_->set_layout(layout_);
        kernel::set_message_cells(k_->cells());
        cells()->stdin_handle = handle_cell(GetStdHandle(STD_INPUT_HANDLE));
        cells()->stdout_handle = handle_cell(GetStdHandle(STD_OUTPUT_HANDLE));
        state_[0] = layout_.ds_base;
    }
#ifdef _WIN32
    ~Forth() { VirtualFree(base_, 0, MEM_RELEASE); }
#else
    ~Forth() { munmap(base_, layout_.size); }
#endif

    kernel::Kernel& k() { return *k_; }
    const image::Layout& layout() const { return layout_; }

    uint32_t here() const { return *reinterpret_cast<uint32_t*>(k_->here_cell()); }
    uint8_t byte(uint32_t a) const { return *reinterpret_cast<uint8_t*>(a); }
    uint32_t cell(uint32_t a) const { return *reinterpret_cast<uint32_t*>(a); }
    std::vector<uint8_t> bytes(uint32_t a, uint32_t n) const {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(a);
        return {p, p + n};
    }

    void push(uint32_t x) {
        state_[0] -= 4;
        *reinterpret_cast<uint32_t*>(state_[0]) = state_[1];
        state_[1] = x;
    }
    uint32_t depth() const { return (layout_.ds_base - state_[0]) / 4; }
    // The items on the data stack, deepest first.
    std::vector<uint32_t> stack() const {
        std::vector<uint32_t> items;
        const uint32_t n = depth();
        for (uint32_t i = n; i-- > 1;) items.push_back(cell(state_[0] + 4 * (i - 1)));
        if (n) items.push_back(state_[1]);
        return items;
    }
    void reset() { state_[0] = layout_.ds_base; }

    // Runs the word with the given xt; what it writes to the console comes back.
#ifdef _WIN32
    // The console words write to the handle in their cell: a temporary file
    // stands in for it during the call.
    std::string call(uint32_t xt) {
        char dir[MAX_PATH], name[MAX_PATH];
        HANDLE file = INVALID_HANDLE_VALUE;
        if (GetTempPathA(sizeof dir, dir) && GetTempFileNameA(dir, "fo", 0, name))
            file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "no temporary file for the console output";
            return "";
        }
        const uint32_t saved = cells()->stdout_handle;
        cells()->stdout_handle = handle_cell(file);
        entry_(xt, state_);
        cells()->stdout_handle = saved;
        std::string out;
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        char buf[4096];
        for (DWORD n; ReadFile(file, buf, sizeof buf, &n, nullptr) && n > 0;) out.append(buf, n);
        CloseHandle(file);
        return out;
    }
#else
    std::string call(uint32_t xt) {
        fflush(stdout);
        char name[] = "/tmp/forth-out-XXXXXX";
        int fd = mkstemp(name);
        int saved = dup(1);
        dup2(fd, 1);
        entry_(xt, state_);
        dup2(saved, 1);
        close(saved);
        std::string out;
        lseek(fd, 0, SEEK_SET);
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
        close(fd);
        unlink(name);
        return out;
    }
#endif

    // Evaluates the text (kept alive for the life of the system, as source
    // text must be while its words are parsed).
    std::string eval(const std::string& text) {
        texts_.push_back(std::make_unique<std::string>(text));
        push(image::addr(texts_.back()->data()));
        push(static_cast<uint32_t>(text.size()));
        return call(k_->eval_xt());
    }

    // The xt of the newest word of the forth list.
    uint32_t newest_xt() const { return cell(cells()->forth_last + kernel::kXt); }
    kernel::Cells* cells() const { return k_->cells(); }

private:
#ifdef _WIN32
    static uint32_t handle_cell(HANDLE h) { return image::addr(h); }
#else
    static uint32_t handle_cell(HANDLE h) { return h; }
#endif

    uint8_t* base_ = nullptr;
    std::unique_ptr<kernel::Kernel> k_;
    image::Layout layout_;
    uint32_t state_[2] = {0, 0};
    Entry entry_;
    std::vector<std::unique_ptr<std::string>> texts_;
};

using Bytes = std::vector<uint8_t>;

// E8 or E9 with the displacement from `at` to `target`.
inline Bytes branch(uint8_t op, uint32_t at, uint32_t target) {
    const uint32_t rel = target - (at + 5);
    return {op, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16), uint8_t(rel >> 24)};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace test
