#include "system/child_process.h"

#include "system/crash_handler.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::wstring wide(const std::string& text) {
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

// Reads `from` into `into` until every handle that writes to it is closed.
void readAll(HANDLE from, zelk::sim::CapturedOutput& into) {
    char buffer[64 * 1024];
    DWORD count = 0;
    while (ReadFile(from, buffer, sizeof buffer, &count, nullptr) && count > 0)
        zelk::sim::keepOutput(into, {buffer, count});
}

// A pipe whose writing end alone the child inherits.
bool makePipe(HANDLE& reading, HANDLE& writing) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    if (!CreatePipe(&reading, &writing, &inherited, 0)) return false;
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    return true;
}

} // namespace

zelk::sim::SharedMemory::~SharedMemory() {
    if (data_) UnmapViewOfFile(data_);
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool zelk::sim::SharedMemory::create(size_t size, std::string& error) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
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
    handle_ = static_cast<intptr_t>(value);
    token_ = token;
    return true;
}

namespace {

// A job of its own for a check's child, which admits no second process and ends whatever is in
// it when its last handle closes: this process's, at the latest when this process ends, even
// killed outright. Null, with `error`, when it cannot be made.
HANDLE makeCheckJob(std::string& error) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    if (!job ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = lastError("cannot make a job object");
        if (job) CloseHandle(job);
        return nullptr;
    }
    return job;
}

// What a check's child inherits, and nothing else of this process: its standard handles and the
// shared memory's mapping, each made inheritable, named to CreateProcess in a handle list.
struct InheritedHandles {
    std::vector<HANDLE> handles; // read by CreateProcess through `list`
    std::vector<char> space;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        if (list) DeleteProcThreadAttributeList(list);
    }

    bool make(std::vector<HANDLE> inherited) {
        handles = std::move(inherited);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        space.resize(size);
        auto* made = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(space.data());
        if (!InitializeProcThreadAttributeList(made, 1, 0, &size)) return false;
        list = made;
        return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr);
    }
};

// The null device, for the child's standard input, so that it reads nothing of whoever started
// this process; null when it cannot be opened.
HANDLE openNullInput() {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
    return input == INVALID_HANDLE_VALUE ? nullptr : input;
}

// Starts `path` with the command `line`, suspended, inheriting what `startup`'s handle list
// names; false, with GetLastError's code, when it cannot. Wine, on a busy machine, now and then
// fails to start a program with ERROR_INTERNAL_ERROR, which no missing, unreadable or wrong file
// gives; that error alone is tried again.
bool startSuspended(const std::wstring& path, std::wstring& line, STARTUPINFOEXW& startup,
                    PROCESS_INFORMATION& child) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) Sleep(100);
        if (CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                           &startup.StartupInfo, &child))
            return true;
        if (GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    return false;
}

// Waits at most `timeoutSeconds` for `process` to end, or until a module call hangs as `setup`
// says, stopping it then, and notes how it ended.
void waitForChild(HANDLE process, double timeoutSeconds, const zelk::sim::ChildSetup& setup,
                  zelk::sim::ChildEnd& end) {
    using zelk::sim::ChildEnd;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    const bool watchingCalls = setup.activity && setup.callSeconds > 0;
    const bool wakingUp = watchingCalls || setup.whileWaiting;
    zelk::sim::CallProgress progress;
    bool ended = false, hung = false;
    while (!ended && !hung) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        const int64_t wait = std::min<int64_t>(left.count(), wakingUp ? 100 : 60000);
        ended = WaitForSingleObject(process, static_cast<DWORD>(wait)) != WAIT_TIMEOUT;
        hung = !ended && watchingCalls &&
               zelk::sim::callHangs(*setup.activity, setup.callSeconds, progress);
        if (!ended && !hung && setup.whileWaiting) setup.whileWaiting();
    }
    if (!ended) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        end.how = hung ? ChildEnd::Hung : ChildEnd::TimedOut;
        end.code = 0;
        return;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // Exception codes are NTSTATUS warnings and errors: the top bit set.
    end.how = code >= 0x80000000u ? ChildEnd::Died : ChildEnd::Exited;
    end.code = code;
}

// Starts `program`, at `path`, with the command `line`, suspended, with NUL as its standard input
// and the pipes' writing ends `outWrite` and `errWrite` as its output and error: those and
// `setup`'s shared memory are all it inherits. False with `error` when it cannot.
bool startWithItsHandles(const std::string& program, const std::wstring& path, std::wstring& line,
                         HANDLE outWrite, HANDLE errWrite, const zelk::sim::ChildSetup& setup,
                         PROCESS_INFORMATION& child, std::string& error) {
    HANDLE input = openNullInput();
    std::vector<HANDLE> inherited = {input, outWrite, errWrite};
    if (setup.memory) inherited.push_back(reinterpret_cast<HANDLE>(setup.memory->handle()));
    InheritedHandles handles;
    if (!input || !handles.make(std::move(inherited))) {
        error = lastError("cannot give the check its handles");
        if (input) CloseHandle(input);
        return false;
    }
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    startup.lpAttributeList = handles.list;
    zelk::sim::keepErrorBoxesAway();
    const bool started = startSuspended(path, line, startup, child);
    if (!started) error = lastError(("cannot start " + program).c_str());
    CloseHandle(input);
    return started;
}

} // namespace

bool zelk::sim::runChild(const std::string& program, const std::vector<std::string>& arguments,
                         double timeoutSeconds, const ChildSetup& setup, ChildEnd& end,
                         std::string& error) {
    const std::wstring path = wide(program);
    std::wstring line;
    appendQuoted(line, path);
    for (const std::string& argument : arguments)
        appendQuoted(line, wide(argument));
    HANDLE job = makeCheckJob(error);
    if (!job) return false;
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
        error = lastError("cannot make a pipe");
        for (HANDLE handle : {outRead, outWrite, errRead, errWrite, job})
            if (handle) CloseHandle(handle);
        return false;
    }
    PROCESS_INFORMATION child = {};
    const bool started =
        startWithItsHandles(program, path, line, outWrite, errWrite, setup, child, error);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started && !AssignProcessToJobObject(job, child.hProcess)) {
        error = lastError("cannot put the check in a job object");
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        child = {};
    }
    std::thread readers[] = {std::thread(readAll, outRead, std::ref(end.output.standardOutput)),
                             std::thread(readAll, errRead, std::ref(end.output.standardError))};
    if (child.hProcess) {
        ResumeThread(child.hThread);
        CloseHandle(child.hThread);
        waitForChild(child.hProcess, timeoutSeconds, setup, end);
        CloseHandle(child.hProcess);
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
        if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                      sizeof accounting, nullptr))
            end.leftBehind = accounting.ActiveProcesses;
    }
    // Ends whatever is left in the job; then every writing end of the pipes is closed.
    TerminateJobObject(job, 1);
    CloseHandle(job);
    for (std::thread& reader : readers)
        reader.join();
    CloseHandle(outRead);
    CloseHandle(errRead);
    return child.hProcess != nullptr;
}

// The C runtime's descriptors 1 and 2 go to pipes, and with them the process's standard handles.
// A module with a C runtime of its own keeps its own descriptors, which stay where they were.
zelk::sim::CapturedStreams zelk::sim::captureOutput(const std::function<void()>& work) {
    CapturedStreams output;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    const int savedOut = _dup(1), savedErr = _dup(2);
    if (savedOut < 0 || savedErr < 0 || _pipe(outPipe, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0 ||
        _pipe(errPipe, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) {
        for (const int fd : {savedOut, savedErr, outPipe[0], outPipe[1]})
            if (fd >= 0) _close(fd);
        work(); // not captured: there is no pipe to be had
        return output;
    }
    const auto flushAll = [] {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
    };
    flushAll();
    // Text or binary as they were, so that the module writes the same bytes as it would have.
    const int outMode = _setmode(1, _O_BINARY), errMode = _setmode(2, _O_BINARY);
    _dup2(outPipe[1], 1);
    _dup2(errPipe[1], 2);
    _close(outPipe[1]);
    _close(errPipe[1]);
    _setmode(1, outMode);
    _setmode(2, errMode);
    const auto handleOf = [](int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); };
    SetStdHandle(STD_OUTPUT_HANDLE, handleOf(1));
    SetStdHandle(STD_ERROR_HANDLE, handleOf(2));
    std::thread readers[] = {
        std::thread(readAll, handleOf(outPipe[0]), std::ref(output.standardOutput)),
        std::thread(readAll, handleOf(errPipe[0]), std::ref(output.standardError))};
    const auto restore = [&] {
        flushAll();
        _dup2(savedOut, 1);
        _dup2(savedErr, 2);
        _close(savedOut);
        _close(savedErr);
        SetStdHandle(STD_OUTPUT_HANDLE, handleOf(1));
        SetStdHandle(STD_ERROR_HANDLE, handleOf(2));
        for (std::thread& reader : readers)
            reader.join();
        _close(outPipe[0]);
        _close(errPipe[0]);
    };
    try {
        work();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return output;
}
