/*
 * Shares memory between a parent and its child process and runs the child under a time limit, with
 * Windows handles. create makes an inheritable mapping whose handle value, as decimal text, is the
 * token; runChild lets the child inherit handles, which keep their values there, so open can use
 * the number directly. The mapping must therefore exist before the child starts. Program and
 * arguments arrive as UTF-8 and are widened and quoted into the single command line that Windows
 * passes on.
 */
#include "child_process.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cmath>
#include <cstdlib>

namespace {

std::wstring wide(const std::string& text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

// One argument quoted so that the child's C runtime reads it back unchanged: backslashes are
// literal except before a quote, where they and the quote are escaped.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    // An empty argument goes on to be written as "", since it would otherwise vanish from the
    // command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. One before a
        // quote becomes 1 * 2 + 1 = 3, two for itself and one for the quote; one before a letter
        // stays one.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::string lastError(const char* what) {
    return std::string(what) + ": Windows error " + std::to_string(GetLastError());
}

} // namespace

zelk::sim::SharedMemory::~SharedMemory() {
    if (data_) UnmapViewOfFile(data_);
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool zelk::sim::SharedMemory::create(size_t size, std::string& error) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    // With no file behind it, the mapping is backed by the paging file and starts zeroed. The size
    // goes in the low 32 bits only.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size), nullptr);
    if (!mapping) {
        error = lastError("cannot make shared memory");
        return false;
    }
    void* data = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (!data) {
        error = lastError("cannot map shared memory");
        CloseHandle(mapping);
        return false;
    }
    data_ = data;
    size_ = size;
    handle_ = reinterpret_cast<intptr_t>(mapping);
    token_ = std::to_string(static_cast<unsigned long long>(handle_));
    return true;
}

bool zelk::sim::SharedMemory::open(const std::string& token, size_t size, std::string& error) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(token.c_str(), &end, 10);
    void* data = nullptr;
    if (!token.empty() && *end == '\0')
        data = MapViewOfFile(reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)),
                             FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (!data) {
        error = lastError(("cannot map the shared memory " + token).c_str());
        return false;
    }
    data_ = data;
    size_ = size;
    // The inherited handle belongs to the child's own table, so this object closes it too.
    handle_ = static_cast<intptr_t>(value);
    token_ = token;
    return true;
}

bool zelk::sim::runChild(const std::string& program, const std::vector<std::string>& arguments,
                         double timeoutSeconds, ChildEnd& end, std::string& error) {
    const std::wstring path = wide(program);
    std::wstring line;
    appendQuoted(line, path);
    for (const std::string& argument : arguments)
        appendQuoted(line, wide(argument));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    // CreateProcessW may write to the command line, hence the mutable buffer. The first TRUE after
    // the two null attributes lets the child inherit handles.
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child)) {
        error = lastError(("cannot start " + program).c_str());
        return false;
    }
    CloseHandle(child.hThread);
    // Rounded up, so 0.0004 seconds waits 1 ms and not 0. The cap stays one below INFINITE, so a
    // huge timeout is still a limit.
    const double limit = std::ceil(timeoutSeconds * 1000.0);
    const DWORD milliseconds = limit >= 4294967294.0 ? INFINITE - 1 : static_cast<DWORD>(limit);
    DWORD code = 0;
    if (WaitForSingleObject(child.hProcess, milliseconds) == WAIT_TIMEOUT) {
        TerminateProcess(child.hProcess, 1);
        // TerminateProcess only starts the ending; this waits until the process is gone.
        WaitForSingleObject(child.hProcess, INFINITE);
        end = {ChildEnd::TimedOut, 0};
    } else {
        // Example: an access violation ends with 0xC0000005 and counts as Died, while a status of
        // 3 counts as Exited.
        GetExitCodeProcess(child.hProcess, &code);
        // Exception codes are NTSTATUS warnings and errors: the top bit set.
        end = {code >= 0x80000000u ? ChildEnd::Died : ChildEnd::Exited, code};
    }
    CloseHandle(child.hProcess);
    return true;
}
