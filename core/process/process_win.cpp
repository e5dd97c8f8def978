/*
 * Starts a Windows child process and carries its streams, exit status and termination over to the
 * platform-neutral Process. The spawn step settles all text first (program path, command line,
 * environment block), then opens the stream handles, creates the child and moves what the parent
 * keeps into State. The three blocking waits get their answer from try_wait, which records the
 * exit status under the lock of `shared`. They block outside that lock, so that kill can still
 * take it from another thread. Errors start as Win32 codes, which have to be read before another
 * system call replaces them.
 */
#include "core/process/process.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/process/command_line.h"
#include "core/sync/guarded.h"
#include "process_state.h"

namespace noru {
namespace {

static_assert(kCreateNoWindow == CREATE_NO_WINDOW);

// Codes not listed fall to Io: access denied, for one, is reported that way, with the system's own
// text beside it.
ErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return ErrorKind::NotFound;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_TOO_MANY_OPEN_FILES: return ErrorKind::Unavailable;
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_NO_UNICODE_TRANSLATION: return ErrorKind::InvalidInput;
    default: return ErrorKind::Io;
  }
}

// The first call measures and the second fills. No error flag is passed, so an unpaired surrogate
// becomes a replacement character instead of a failure, unlike in widen. Lengths are explicit, so
// no terminator is counted in the size.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// "The system cannot find the file specified. (os error 2)"
std::string os_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence the
  // cast of a pointer to a pointer and the LocalFree below. Inserts such as %1 are left as they
  // are, because there are no arguments to fill them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n != 0 ? narrow(std::wstring_view(buffer, n)) : "unknown error";
  LocalFree(buffer);
  // System messages end in a line break, which would otherwise stand before the "(os error 2)"
  // part.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return fmt::format("{} (os error {})", text, code);
}

tl::unexpected<Error> os_fail(DWORD code) { return fail(kind_of(code), os_error_text(code)); }
// Call this straight after the failed call. In `return last_fail();` the code is read before the
// locals are destroyed, so handles closed on the way out cannot change it.
tl::unexpected<Error> last_fail() { return os_fail(GetLastError()); }

Result<std::wstring> widen(std::string_view text) {
  // A length of zero is an error to MultiByteToWideChar, so without this line empty text would be
  // reported as invalid UTF-8.
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return fail(ErrorKind::InvalidInput, "text is not valid UTF-8");
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), size);
  return out;
}

// CreateFileW and friends give INVALID_HANDLE_VALUE where others give null.
UniqueFd owned(HANDLE handle) {
  return UniqueFd(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// A folder that bears the program's name does not count, and a path that cannot be queried reads
// as "no file", so the PATH search simply moves on.
bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A bare name is looked up on PATH here, not by CreateProcessW, whose search starts in the
// current folder.
Result<std::wstring> resolve_program(const std::string& program) {
  std::wstring name = NORU_TRY(widen(program));
  // A name with a separator or a drive, such as `.\tool.exe` or `C:tool`, is not searched for or
  // checked here.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  // The first call returns the size with the terminator, the second the length without it, so the
  // resize trims the string. If PATH is unset both give 0, the loop sees one empty folder and the
  // result is NotFound.
  std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  // A dot anywhere counts as an extension. "tool" is tried as "tool" and then "tool.exe" in each
  // folder, before the next folder; "paste" does not find paste.bat.
  const bool has_extension = name.find(L'.') != std::wstring::npos;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find(L';', start), path.size());
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    // An empty entry, as in `a;;b`, has no last character for the next test to look at, and would
    // turn the lookup into one in the current folder.
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    if (is_file(folder + name)) return folder + name;
    if (!has_extension && is_file(folder + name + L".exe")) return folder + name + L".exe";
  }
  return os_fail(ERROR_FILE_NOT_FOUND);
}

// Asking the system for its folder keeps PATH and the other environment variables from deciding
// which cmd.exe runs. If the buffer is too small the call returns the size needed, which is why a
// large `n` is a failure too.
Result<std::wstring> cmd_exe() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return last_fail();
  return std::wstring(folder, n) + L"\\cmd.exe";
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Our environment with `changes` applied (names compare without case, as Windows does), in
// the sorted block CreateProcessW takes.
Result<std::wstring> environment_block(
    const std::map<std::string, std::optional<std::string>>& changes) {
  // All conversions come before the system's block is taken, so a name or value that is not UTF-8
  // can return early with nothing to free.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> wide;
  for (const auto& [name, value] : changes) {
    std::optional<std::wstring> wide_value;
    if (value) wide_value = NORU_TRY(widen(*value));
    wide.emplace_back(NORU_TRY(widen(name)), std::move(wide_value));
  }
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      // The search for '=' starts at index 1: "=C:=C:\work" gives the name "=C:", where a search
      // from 0 would give an empty name.
      std::wstring_view text(entry);
      // Names such as "=C:" begin with '='.
      std::wstring_view name = text.substr(0, text.find(L'=', 1));
      // A changed variable is dropped here whether it is to be replaced or removed; the loop below
      // adds back those with a value. With `Path=A` in our environment, PATH set to "B" leaves
      // `PATH=B`, and PATH set to nullopt leaves neither.
      if (std::none_of(wide.begin(), wide.end(),
                       [&](const auto& change) { return same_name(change.first, name); }))
        entries.emplace_back(text);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : wide) {
    if (value) entries.push_back(name + L"=" + *value);
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& entry : entries) {
    out += entry;
    out += L'\0';
  }
  // The block ends with a terminator of its own. Even with no variables left the result is
  // therefore not an empty string, which spawn would take to mean "pass our environment on".
  out += L'\0';
  return out;
}

// An inheritable copy of `handle` for the child; ours stays as it was.
Result<UniqueFd> inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return last_fail();
  return UniqueFd(copy);
}

// Non-empty storage means an initialized list, which the destructor then has to delete. Whoever
// fills the storage must empty it again if initialization fails.
struct AttributeList {
  std::vector<std::byte> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  }
  ~AttributeList() {
    if (!storage.empty()) DeleteProcThreadAttributeList(get());
  }
};

}  // namespace

// --- Pipes ---

Result<std::size_t> PipeWriter::write(std::span<const char> data) {
  if (!fd_.is_open()) return os_fail(ERROR_INVALID_HANDLE);
  DWORD written = 0;
  // The count is a DWORD, so one call takes at most 1 GiB (1u << 30). The caller must go by the
  // returned count, which may be less than it passed, and write the rest itself.
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
  if (!WriteFile(fd_.get(), data.data(), size, &written, nullptr)) return last_fail();
  return static_cast<std::size_t>(written);
}

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
  if (!fd_.is_open()) return os_fail(ERROR_INVALID_HANDLE);
  DWORD got = 0;
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!ReadFile(fd_.get(), buffer.data(), size, &got, nullptr)) {
    // Every writer has closed its end: end of file.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return last_fail();
  }
  return static_cast<std::size_t>(got);
}

Result<std::filesystem::path> current_exe() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A buffer that is too small is filled and its full size returned, so `n == path.size()` means
    // the path may be cut: retry with 520 characters, then 1040, and so on.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return last_fail();
    if (n < path.size()) return std::filesystem::path(path.substr(0, n));
    path.resize(path.size() * 2);
  }
}

std::string signal_description(int signal) { return fmt::format("killed by signal {}", signal); }

// --- Process ---

Result<Process> Process::spawn(const SpawnOptions& options) {
  if (auto checked = check_spawn_options(options); !checked) return tl::unexpected(checked.error());
  if (!options.extra_pipes.empty())
    return fail(ErrorKind::InvalidInput, "extra pipes are not available on Windows");

  // The resolved path goes to CreateProcessW as the application, so that it does no search of its
  // own, and also heads the command line.
  std::wstring application = NORU_TRY(resolve_program(options.program));
  const std::string program = narrow(application);
  std::string line;
  // A batch file is run by cmd.exe: the script's path moves into the command line, and the
  // application becomes cmd.exe. `program` has to be taken from `application` before that swap.
  if (windows_command_line::is_batch_file(program)) {
    line = NORU_TRY(windows_command_line::batch_command_line(program, options.args));
    application = NORU_TRY(cmd_exe());
  } else {
    line = NORU_TRY(windows_command_line::program_command_line(program, options.args));
  }
  // This string is not const because CreateProcessW may write to the command line it is given.
  std::wstring command_line = NORU_TRY(widen(line));
  std::wstring environment;
  if (!options.env.empty()) environment = NORU_TRY(environment_block(options.env));
  const std::wstring cwd = options.cwd.wstring();

  // The child's end of each stream, inheritable, and the parent's ends of the pipes.
  UniqueFd child_ends[3];
  // Both arrays own their handles, so an early return closes whatever was opened. The child's ends
  // close on success as well: if the parent kept the write end of the child's output, its reads
  // would not reach end of file.
  UniqueFd our_ends[3];
  const Stdio modes[3] = {options.in, options.out, options.err};
  const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] == Stdio::Inherit) {
      // A program without a console may have no standard handle to pass on.
      HANDLE ours = GetStdHandle(std_ids[fd]);
      if (ours != nullptr && ours != INVALID_HANDLE_VALUE)
        child_ends[fd] = NORU_TRY(inheritable_copy(ours));
    } else if (modes[fd] == Stdio::Null) {
      SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      child_ends[fd] = owned(CreateFileW(L"NUL", fd == 0 ? GENERIC_READ : GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!child_ends[fd].is_open()) return last_fail();
    } else {
      HANDLE read = nullptr;
      HANDLE write = nullptr;
      // Without security attributes both ends start out not inheritable, and just the child's end
      // is marked below. A child that inherited the write end of its own input would keep that
      // input from ever ending.
      if (!CreatePipe(&read, &write, nullptr, 0)) return last_fail();
      UniqueFd read_end(read);
      UniqueFd write_end(write);
      child_ends[fd] = std::move(fd == 0 ? read_end : write_end);
      our_ends[fd] = std::move(fd == 0 ? write_end : read_end);
      if (!SetHandleInformation(child_ends[fd].get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return last_fail();
    }
  }

  // Only the listed handles reach the child, whatever else of ours is inheritable.
  std::vector<HANDLE> inherited;
  for (const auto& end : child_ends) {
    if (end.is_open()) inherited.push_back(end.get());
  }
  AttributeList attributes;
  SIZE_T size = 0;
  // This call is expected to fail; it is made for the size it stores.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes.storage.resize(size);
  if (!InitializeProcThreadAttributeList(attributes.get(), 1, 0, &size)) {
    // Emptying the storage keeps the destructor from deleting a list that was not initialized.
    attributes.storage.clear();
    return last_fail();
  }
  // The list keeps a pointer to `inherited`, not a copy, so the vector must stay alive and
  // unchanged until CreateProcessW returns. With no handles the attribute is left out and
  // inheritance is switched off altogether.
  if (!inherited.empty() &&
      !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                 nullptr))
    return last_fail();

  UniqueFd job;
  if (options.new_group) {
    // No limits are set on the job, so closing its handle leaves the group running; ending it
    // takes an explicit kill.
    job = UniqueFd(CreateJobObjectW(nullptr, nullptr));
    if (!job.is_open()) return last_fail();
  }

  STARTUPINFOEXW startup{};
  // `cb` covers the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT makes
  // CreateProcessW look for the attribute list.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_ends[0].get();
  startup.StartupInfo.hStdOutput = child_ends[1].get();
  startup.StartupInfo.hStdError = child_ends[2].get();
  startup.lpAttributeList = attributes.get();
  // A group's child starts suspended, so that it is in the job before it can start another.
  const DWORD flags = options.creation_flags | EXTENDED_STARTUPINFO_PRESENT |
                      CREATE_UNICODE_ENVIRONMENT | (options.new_group ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                      inherited.empty() ? FALSE : TRUE, flags,
                      environment.empty() ? nullptr : environment.data(),
                      cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info))
    return last_fail();
  UniqueFd process(info.hProcess);
  UniqueFd thread(info.hThread);
  if (options.new_group) {
    // On failure the child is still suspended and has run none of its code, so it can be ended
    // without a trace. The error code is saved first, because the clean-up calls may replace it.
    if (!AssignProcessToJobObject(job.get(), process.get())) {
      const DWORD code = GetLastError();
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      return os_fail(code);
    }
    ResumeThread(thread.get());
  }

  auto state = std::make_unique<State>();
  state->pid = static_cast<int>(info.dwProcessId);
  state->handle = std::move(process);
  state->job = std::move(job);
  state->is_group = options.new_group;
  state->shared.with(
      [&](State::Shared& s) {
        // Our end is open just for a piped stream; for Inherit and Null the optional stays empty.
        if (our_ends[0].is_open()) s.in.emplace(std::move(our_ends[0]));
        if (our_ends[1].is_open()) s.out.emplace(std::move(our_ends[1]));
        if (our_ends[2].is_open()) s.err.emplace(std::move(our_ends[2]));
      },
      OnPoison::recover());
  return Process(std::move(state));
}

// Gives the status once the child has ended, nullopt while it runs, or an error. The open process
// handle keeps the exit code readable however late the first call comes, and a recorded status is
// returned without asking again.
Result<std::optional<ExitStatus>> Process::try_wait() {
  State& state = *state_;
  return state.shared.with(
      [&](State::Shared& s) -> Result<std::optional<ExitStatus>> {
        if (s.status) return s.status;
        // A zero timeout asks without blocking. The exit code alone could not tell: it reads 259
        // (STILL_ACTIVE) for a running process, and a child may also exit with 259.
        const DWORD rc = WaitForSingleObject(state.handle.get(), 0);
        if (rc == WAIT_TIMEOUT) return std::nullopt;
        if (rc != WAIT_OBJECT_0) return last_fail();
        DWORD code = 0;
        if (!GetExitCodeProcess(state.handle.get(), &code)) return last_fail();
        // Codes above the range of int turn negative: 0xC0000005 becomes -1073741819.
        s.status = ExitStatus{static_cast<int>(code), std::nullopt};
        return s.status;
      },
      OnPoison::recover());
}

Result<ExitStatus> Process::wait() {
  for (;;) {
    if (auto status = NORU_TRY(try_wait())) return *status;
    // Holding the lock here would keep kill waiting until the child had ended by itself. The next
    // round picks up the status.
    if (WaitForSingleObject(state_->handle.get(), INFINITE) == WAIT_FAILED) return last_fail();
  }
}

Result<std::optional<ExitStatus>> Process::wait_for(std::chrono::milliseconds timeout) {
  if (auto status = NORU_TRY(try_wait())) return status;
  // A negative timeout becomes a plain check. The upper bound stays one below INFINITE, which
  // would wait forever, and keeps the cast from wrapping: 4294967296 ms would become 0. Longer
  // timeouts end after about 49.7 days.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
  if (WaitForSingleObject(state_->handle.get(), static_cast<DWORD>(ms)) == WAIT_FAILED)
    return last_fail();
  return try_wait();
}

Result<std::optional<ExitStatus>> Process::wait_until(Clock& clock, Clock::time_point deadline,
                                                      std::stop_token stop,
                                                      ThreadFactory& threads) {
  if (auto status = NORU_TRY(try_wait())) return status;

  // A manual-reset event stays set, so a stop that comes before the thread begins to wait still
  // ends that wait. The raw handles captured below stay valid because watch_exit joins its thread
  // before it returns.
  UniqueFd wake(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake.is_open()) return last_fail();
  HANDLE handles[2] = {state_->handle.get(), wake.get()};
  const WaitForEnd wait_for_end = [handles](std::stop_token st) -> Result<bool> {
    // If the stop was already requested, the callback runs right here, before the wait.
    std::stop_callback on_stop(st, [wake = handles[1]] { SetEvent(wake); });
    // When both handles are signaled the lower index is returned, so the child's end wins over a
    // stop.
    const DWORD rc = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (rc == WAIT_FAILED) return last_fail();
    return rc != WAIT_OBJECT_0 + 1;  // the wake event: stopped
  };
  NORU_TRY(watch_exit(threads, clock, deadline, std::move(stop), wait_for_end));
  // End, deadline and stop all arrive here; try_wait tells them apart by whether there is a
  // status.
  return try_wait();
}

// Does not wait for the end or record a status; a later wait does, and finds exit code 1 if the
// termination is what ended the child. For a group the whole job is ended, including processes the
// child started.
Status Process::kill() {
  State& state = *state_;
  return state.shared.with(
      [&](State::Shared& s) -> Status {
        if (s.status) return {};
        const BOOL ok = state.is_group ? TerminateJobObject(state.job.get(), 1)
                                       : TerminateProcess(state.handle.get(), 1);
        if (ok) return {};
        // Saved before the wait below, which may replace it.
        const DWORD code = GetLastError();
        // Terminating a process that has ended is refused; that is fine.
        if (WaitForSingleObject(state.handle.get(), 0) == WAIT_OBJECT_0) return {};
        return os_fail(code);
      },
      OnPoison::recover());
}

}  // namespace noru
