// raw_command_line.exe PROGRAM ARGUMENT...: runs PROGRAM with the command line
// "PROGRAM" ARGUMENT ARGUMENT ..., nothing quoted, on the same standard
// streams, and ends with its exit code.
#include <windows.h>

// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) {
        std::fputs("raw_command_line: no program named\n", stderr);
        return 120;
    }
    std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i) {
        line += L" ";
        line += argv[i];
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE stream : {start.hStdInput, start.hStdOutput, start.hStdError}) {
        SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                        &child)) {
        std::fprintf(stderr, "raw_command_line: CreateProcess failed, %lu\n", GetLastError());
        return 121;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 122;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}
