// console_event: delivers a console control event to one process, the way
// Windows itself delivers it when the console closes, the user logs off or
// the system shuts down: a new thread in the process runs kernelbase's
// CtrlRoutine with the event, and CtrlRoutine calls the process's handlers.
// Then, as Windows does, it ends the process once that thread is done, that
// is once a handler has returned. (GenerateConsoleCtrlEvent sends only
// Ctrl-C and Ctrl-Break; and wine lets a process go on after its handler
// returns.) For the Windows build's tests, under wine.
//
//   console_event EVENT PID             the process with that Windows pid
//   console_event EVENT --window TITLE  the process that owns the window
//
// EVENT: 2 close, 5 log off, 6 shut down. Exits 0 once the process has
// ended, whether by itself or ended here (with STATUS_CONTROL_C_EXIT, as
// Windows ends it).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && !strcmp(argv[2], "--window"))) {
        fprintf(stderr, "usage: console_event EVENT PID | EVENT --window TITLE\n");
        return 2;
    }
    const DWORD event = strtoul(argv[1], nullptr, 0);
    DWORD pid = 0;
    if (argc == 4) {
        HWND window = FindWindowA(nullptr, argv[3]);
        if (!window || !GetWindowThreadProcessId(window, &pid)) {
            fprintf(stderr, "console_event: no window titled %s\n", argv[3]);
            return 1;
        }
    } else {
        pid = strtoul(argv[2], nullptr, 0);
    }
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine"));
    if (!routine) {
        fprintf(stderr, "console_event: kernelbase has no CtrlRoutine\n");
        return 1;
    }
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                     PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ |
                                     PROCESS_TERMINATE | SYNCHRONIZE,
                                 FALSE, pid);
    if (!process) {
        fprintf(stderr, "console_event: cannot open process %lu: error %lu\n", pid, GetLastError());
        return 1;
    }
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine,
                                       reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0,
                                       nullptr);
    if (!thread) {
        fprintf(stderr, "console_event: cannot start the thread: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE)
        TerminateProcess(process, STATUS_CONTROL_C_EXIT);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(thread);
    CloseHandle(process);
    return 0;
}
