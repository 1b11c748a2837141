/*
 * Runs a program to its end with its three standard streams redirected to temporary files.
 * run_child writes the input file, starts the process with inheritable handles on all three, waits
 * once for the end or the limit, and reads the output files afterwards. The order matters: the
 * handles are closed before the files are read and deleted. Commands come in as UTF-8 and are
 * widened and quoted into the single command line that Windows passes on.
 */
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "child_process.h"

namespace testsupport {
namespace {

// One temporary file, deleted with the object; the child reads or writes it through an
// inheritable handle.
class temp_file {
  public:
    explicit temp_file(const wchar_t* tag) {
        wchar_t folder[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, folder);
        wchar_t name[MAX_PATH] = {};
        // With 0 as its number the call picks an unused name and creates the file, which reserves
        // the name. Later opens truncate or reuse that file.
        GetTempFileNameW(folder, tag, 0, name);
        path_ = name;
    }
    ~temp_file() { DeleteFileW(path_.c_str()); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    const std::wstring& path() const { return path_; }

    void write(const std::string& text) const {
        // Binary, so that the input reaches the program byte for byte; the stream closes on
        // return, before the child's handle is opened.
        std::ofstream file(path_.c_str(), std::ios::binary | std::ios::trunc);
        file << text;
    }
    std::string read() const {
        std::ifstream file(path_.c_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

  private:
    std::wstring path_;
};

class inheritable_handle {
  public:
    inheritable_handle(const std::wstring& path, bool for_writing) {
        // TRUE makes the handle inheritable. The child gets it only because CreateProcessW is also
        // told to inherit handles.
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        handle_ = CreateFileW(path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    }
    ~inheritable_handle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    inheritable_handle(const inheritable_handle&) = delete;
    inheritable_handle& operator=(const inheritable_handle&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Asks for the length first, then converts into a string of that size. Empty text returns early
// because the call treats a length of 0 as an error.
std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// Quoting by the rules the C runtime uses to split a command line.
std::wstring quoted(const std::wstring& argument) {
    // Backslashes alone need no quoting, as they are literal unless a quote follows. An empty
    // argument does need it, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote, so \" becomes
        // \\\". Before other characters they are copied as they are.
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

// The C runtime's text mode writes each line break as CR LF.
std::string without_carriage_returns(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR goes only when LF follows directly; a lone CR is kept.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            result += text[i];
        }
    }
    return result;
}

}  // namespace

std::string narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
    return result;
}

std::wstring program_folder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring text(path, length);
    // Cuts before the last separator, so C:\build\tests.exe gives C:\build without a trailing
    // backslash.
    return text.substr(0, text.find_last_of(L"\\/"));
}

// Through files rather than pipes: the program cannot block on a full pipe, and the wait
// is one call.
ChildOutcome run_child(const std::vector<std::string>& command, const std::string& input,
                       std::chrono::milliseconds limit, const ChildOptions& options) {
    temp_file in_file(L"in"), out_file(L"out"), err_file(L"err");
    in_file.write(input);
    ChildOutcome result;
    if (command.empty()) {
        // Failing to start is reported in err with status left at -1, not by an exception.
        result.err = "no command to run";
        return result;
    }
    const std::wstring program = widen(command[0]);
    std::wstring command_line = quoted(program);
    for (std::size_t i = 1; i < command.size(); ++i) {
        command_line += L" " + quoted(widen(command[i]));
    }
    {
        // The inner scope closes these handles before the output is read. They do not share
        // deletion, so they must also be gone before the temporary files are deleted.
        inheritable_handle in(in_file.path(), false), out(out_file.path(), true),
            err(err_file.path(), true);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = out.get();
        // Merged streams share one handle and so one file position; their text follows on instead
        // of overwriting, and result.err stays empty.
        startup.hStdError = options.merge_streams ? out.get() : err.get();
        PROCESS_INFORMATION process{};
        // The program is named separately, so command[0] has to be a path: no search of the PATH
        // takes place. The command line is passed as writable data because the call may modify it.
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                            nullptr, nullptr, &startup, &process)) {
            result.err = "CreateProcessW failed: " + std::to_string(GetLastError());
            return result;
        }
        const auto timeout_ms = static_cast<DWORD>(
            std::min<long long>(limit.count(), static_cast<long long>(INFINITE) - 1));
        if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT) {
            result.timed_out = true;
            TerminateProcess(process.hProcess, 1);
            // TerminateProcess only starts the ending; this wait makes sure the process is gone
            // before its output is read. status stays -1.
            WaitForSingleObject(process.hProcess, INFINITE);
        } else {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            // Codes above the range of int turn negative: 0xC0000005, an access violation, reads
            // as -1073741819.
            result.status = static_cast<int>(code);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    result.out = without_carriage_returns(out_file.read());
    result.err = without_carriage_returns(err_file.read());
    return result;
}

}  // namespace testsupport
