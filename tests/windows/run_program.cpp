/*
 * Runs a child program with its three standard streams redirected to temporary files and gathers
 * what it wrote and its exit code. run_program fills the input file, builds one quoted command
 * line, opens the files as inheritable handles, waits for the child, and reads the output files
 * once its own handles are closed. With files in place of pipes, a child that writes a lot can't
 * block on a full pipe while the parent is only waiting.
 */
#include "run_program.h"

#include <windows.h>

#include <fstream>
#include <iterator>

namespace wintest {
namespace {

// One temporary file, deleted with the object; the child reads or writes it through an
// inheritable handle.
class temp_file {
  public:
    explicit temp_file(const wchar_t* tag) {
        wchar_t folder[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, folder);
        wchar_t name[MAX_PATH] = {};
        GetTempFileNameW(folder, tag, 0, name);
        path_ = name;
    }
    ~temp_file() { DeleteFileW(path_.c_str()); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    const std::wstring& path() const { return path_; }

    void write(const std::string& text) const {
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
        // The TRUE makes the handle inheritable; without it the child would not receive the
        // handle, even though CreateProcessW is told to pass handles on.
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

std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures. Since the byte count is passed, the length includes no
    // terminator. A count of 0 is an error for this call, hence the early return for empty text.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// Quoting by the rules the C runtime uses to split a command line.
std::wstring quoted(const std::wstring& argument) {
    // An empty argument must go on to become a pair of quotes, or it would vanish from the child's
    // argument list.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring result = L"\"";
    // Backslashes are held back until the next character is known, because they are special only
    // in front of a quote.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two give the literal backslash, the third
        // escapes the quote. Before other characters the count is unchanged.
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled; a single one would escape
    // that quote and run into the next argument.
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

std::string without_carriage_returns(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped: "a\r\r\nb" becomes "a\r\nb", and a lone CR
        // stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            result += text[i];
        }
    }
    return result;
}

}  // namespace

std::wstring program_folder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/"));
}

outcome run_program(const std::wstring& program, const std::vector<std::string>& arguments,
                    const std::string& input, unsigned timeout_ms) {
    temp_file in_file(L"in"), out_file(L"out"), err_file(L"err");
    in_file.write(input);
    outcome result;
    std::wstring command = quoted(program);
    for (const std::string& argument : arguments) {
        command += L" " + quoted(widen(argument));
    }
    {
        // This scope closes the parent's handles before the files are read and deleted. They are
        // opened without delete sharing, so DeleteFileW would fail while one is open.
        inheritable_handle in(in_file.path(), false), out(out_file.path(), true),
            err(err_file.path(), true);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        PROCESS_INFORMATION process{};
        // CreateProcessW may modify the command line, so it gets the string's own writable buffer.
        // On failure, status keeps its -1 and err carries the error code.
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &process)) {
            result.err = "CreateProcessW failed: " + std::to_string(GetLastError());
            return result;
        }
        if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT) {
            result.timed_out = true;
            TerminateProcess(process.hProcess, 1);
            // TerminateProcess returns before the child is gone; this wait makes sure it has
            // stopped writing before its output is read. The status stays -1.
            WaitForSingleObject(process.hProcess, INFINITE);
        } else {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            result.status = static_cast<int>(code);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    result.out = without_carriage_returns(out_file.read());
    result.err = without_carriage_returns(err_file.read());
    return result;
}

}  // namespace wintest
