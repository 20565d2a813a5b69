// The host layer: the kernel32 and user32 functions that Quorvadine calls.
//
// On Windows they are the real ones, declared by <windows.h> and imported
// by name; the layer adds only the two start-up hooks at the end of this
// file (windows.cpp). On Linux they are stood in for by the layer's own C++
// (kernel32.cpp, user32.cpp, libraries.cpp), declared below: same names,
// arguments and results as far as the system relies on them, and the Win32
// calling convention (stdcall: the callee removes its arguments), because
// Forth code reaches them through pascal_invoke exactly as it would reach
// the real DLLs. A function the system comes to need is declared and
// written here for Linux, listed in libraries.cpp's export table, and
// needs nothing on Windows.
#pragma once

#include <cstdint>

#ifdef _WIN32

#include <windows.h>

#else  // the Linux stand-ins

#define WINAPI __attribute__((stdcall))

namespace host {

using DWORD = uint32_t;
using BOOL = int32_t;
using HANDLE = uint32_t;  // an opaque cell
using HMODULE = uint32_t;

constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD CREATE_NEW = 1, CREATE_ALWAYS = 2, OPEN_EXISTING = 3,
                OPEN_ALWAYS = 4, TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2;
constexpr DWORD GMEM_ZEROINIT = 0x40;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1, MOVEFILE_WRITE_THROUGH = 8;

struct SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay;
    uint16_t wHour, wMinute, wSecond, wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is 16 bytes");

}  // namespace host

extern "C" {
using host::BOOL;
using host::DWORD;
using host::HANDLE;
using host::HMODULE;
using host::STD_INPUT_HANDLE;
using host::STD_OUTPUT_HANDLE;
using host::STD_ERROR_HANDLE;

// kernel32: console
HANDLE WINAPI GetStdHandle(DWORD which);
BOOL WINAPI SetConsoleMode(HANDLE console, DWORD mode);
BOOL WINAPI SetConsoleTitleA(const char* title);

// kernel32: files and handles
HANDLE WINAPI CreateFileA(const char* name, DWORD access, DWORD share, void* security,
                          DWORD disposition, DWORD flags, HANDLE tmpl);
BOOL WINAPI ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, void* overlapped);
BOOL WINAPI WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, void* overlapped);
DWORD WINAPI GetFileSize(HANDLE h, DWORD* high);
DWORD WINAPI SetFilePointer(HANDLE h, int32_t distance, int32_t* high, DWORD method);
BOOL WINAPI SetEndOfFile(HANDLE h);
BOOL WINAPI CloseHandle(HANDLE h);
BOOL WINAPI MoveFileExA(const char* existing, const char* target, DWORD flags);
BOOL WINAPI DeleteFileA(const char* name);

// kernel32: libraries and the process
HMODULE WINAPI LoadLibraryA(const char* name);
void* WINAPI GetProcAddress(HMODULE module, const char* name);
void WINAPI ExitProcess(DWORD code) __attribute__((noreturn));

// kernel32: memory, time
uint32_t WINAPI GlobalAlloc(DWORD flags, DWORD size);
uint32_t WINAPI GlobalFree(uint32_t block);
void WINAPI Sleep(DWORD milliseconds);
void WINAPI GetLocalTime(host::SYSTEMTIME* time);

// user32
BOOL WINAPI MoveWindow(uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height,
                       BOOL repaint);
}

#endif  // _WIN32

namespace host {

// Where a library name that is not mapped to a built-in module or a known
// system library is searched: on Linux varistep.dll is libvaristep.so in
// this folder. Set once at start from the executable's own path. Windows
// searches the executable's folder first by itself.
void set_library_dir(const char* dir);

#ifdef _WIN32
// The console's input mode. The start-up asks for echo without line input,
// a mode that Windows refuses, keeping the console it had; wine takes it
// and then echoes each typed character on a line of its own.
// note_console_mode keeps the mode that standard input's console has
// before the start-up; settle_console_mode, called right after the
// start-up's SetConsoleMode, puts that mode back if the mode now taken is
// one that Windows refuses. Neither does anything when standard input is
// not a console.
void note_console_mode();
void settle_console_mode();
#endif

// Allegro's install_allegro replaces the process's signal handlers with its
// own on Linux. GetProcAddress hands out a wrapper for it that calls
// `restore` after the real function, so whoever owns the handlers can put
// them back. Windows has no such handlers to lose.
void set_signal_restorer(void (*restore)());

// Allegro's X11 connection on Linux: once install_allegro has opened it,
// errors that Xlib would end the process for call `lost` instead: with
// false for a window that is gone (from any thread; it returns), with true
// for a lost connection (it must not return). Windows has no Xlib: there
// a thread of the host's own watches Allegro's window from start-up and
// calls `lost(false)` once the window is gone.
void set_display_lost(void (*lost)(bool connection));
void watch_display();
#ifdef _WIN32
// Ends that thread and waits for it: the process is about to end.
void stop_watching();
#endif

}  // namespace host
