// The simulated processes and tokens: OpenProcess opens the processes a test made up, and
// every process and token handle is a kernel handle of the event simulation, so CloseHandle
// and the handle count treat them as any other. A handle carries a copy of the token it opens.

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "sim.h"
#include "win32/synch.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/process_token.h"

namespace win32sim {
namespace {

// A failure can be set for three steps: open_error here fails OpenProcess, the token's own
// open_error fails OpenProcessToken, and its query_error fails GetTokenInformation.
struct Process {
  ProcessToken token;
  DWORD open_error = ERROR_SUCCESS;
};

struct ProcessHandle {
  ProcessToken token;
  bool may_query = false;
};

// Entries are not erased from the two handle maps here, so finding a handle in one does not prove
// it is still open; is_open_handle has to be asked first.
struct State {
  ProcessToken current;
  std::map<DWORD, Process> processes;
  // By the handles' values, which the kernel simulation never hands out twice.
  std::map<HANDLE, ProcessHandle> process_handles;
  std::map<HANDLE, ProcessToken> tokens;
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

HANDLE pseudo_current_process() { return reinterpret_cast<HANDLE>(std::intptr_t{-1}); }

// Manual-reset and unsignalled: a wait on a process opened here does not see it end.
HANDLE new_kernel_handle() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// A SID as Windows lays it out: revision, count, the six-byte authority (16: mandatory label),
// then the sub-authorities.
constexpr std::size_t kSidHeaderBytes = 8;
constexpr BYTE kMandatoryLabelAuthority[6] = {0, 0, 0, 0, 0, 16};
constexpr DWORD kSeGroupIntegrity = 0x20;

// With one sub-authority the SID takes 8 + 4 = 12 bytes, after the fixed structure. write_label
// fills exactly this many, so the two must change together.
std::size_t label_bytes(const ProcessToken& token) {
  return sizeof(TOKEN_MANDATORY_LABEL) + kSidHeaderBytes +
         token.integrity_sid.size() * sizeof(DWORD);
}

// The buffer must have room for label_bytes(token). The label's SID pointer points into that same
// buffer, so the result is valid only while the buffer stays where it is.
void write_label(const ProcessToken& token, BYTE* out) {
  BYTE* sid = out + sizeof(TOKEN_MANDATORY_LABEL);
  TOKEN_MANDATORY_LABEL label{{sid, kSeGroupIntegrity}};
  std::memcpy(out, &label, sizeof label);
  sid[0] = 1;
  sid[1] = static_cast<BYTE>(token.integrity_sid.size());
  std::memcpy(sid + 2, kMandatoryLabelAuthority, sizeof kMandatoryLabelAuthority);
  if (!token.integrity_sid.empty())  // an empty vector's data() may be null
    std::memcpy(sid + kSidHeaderBytes, token.integrity_sid.data(),
                token.integrity_sid.size() * sizeof(DWORD));
}

}  // namespace

void set_current_process_token(ProcessToken token) {
  with_state([&](State& s) { s.current = std::move(token); });
}

// Adding an id again replaces its entry; handles opened earlier keep the token they copied.
void add_process(DWORD process_id, ProcessToken token, DWORD open_error) {
  with_state([&](State& s) { s.processes[process_id] = Process{std::move(token), open_error}; });
}

// Handles opened before the reset keep their tokens, which are copies held in the handle maps.
void reset_process_tokens() {
  with_state([](State& s) {
    s.current = ProcessToken{};
    s.processes.clear();
  });
}

namespace detail {

// The level is the last sub-authority, so {8192} gives 8192; a token with no SID gives 0.
DWORD current_integrity_level() {
  return with_state([](const State& s) {
    const auto& sid = s.current.integrity_sid;
    return sid.empty() ? DWORD{0} : sid.back();
  });
}

}  // namespace detail

}  // namespace win32sim

extern "C" {

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL /*bInheritHandle*/, DWORD dwProcessId) {
  using namespace win32sim;
  // The process is copied out, and is present whenever the error is ERROR_SUCCESS, which the
  // dereference below relies on. An unknown id gives ERROR_INVALID_PARAMETER.
  const auto found = with_state([&](const State& s) -> std::pair<DWORD, std::optional<Process>> {
    auto it = s.processes.find(dwProcessId);
    if (it == s.processes.end()) return {ERROR_INVALID_PARAMETER, std::nullopt};
    return {it->second.open_error, it->second};
  });
  if (found.first != ERROR_SUCCESS) {
    detail::set_last_error(found.first);
    return nullptr;
  }
  HANDLE handle = new_kernel_handle();
  if (handle == nullptr) return nullptr;
  with_state([&](State& s) {
    s.process_handles[handle] = ProcessHandle{
        found.second->token, (dwDesiredAccess & PROCESS_QUERY_LIMITED_INFORMATION) != 0};
  });
  return handle;
}

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  using namespace win32sim;
  if (TokenHandle == nullptr) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The pseudo-handle is not a kernel handle, so it is told apart before is_open_handle is asked;
  // it needs no query right either.
  const bool is_current = ProcessHandle == pseudo_current_process();
  if (!is_current && !is_open_handle(ProcessHandle)) {
    detail::set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto found = with_state([&](const State& s) -> std::pair<DWORD, ProcessToken> {
    if (is_current) return {s.current.open_error, s.current};
    auto it = s.process_handles.find(ProcessHandle);
    if (it == s.process_handles.end()) return {ERROR_INVALID_HANDLE, {}};
    if (!it->second.may_query) return {ERROR_ACCESS_DENIED, {}};
    return {it->second.token.open_error, it->second.token};
  });
  if (found.first != ERROR_SUCCESS) {
    detail::set_last_error(found.first);
    return FALSE;
  }
  HANDLE token = new_kernel_handle();
  if (token == nullptr) return FALSE;
  // A handle without TOKEN_QUERY is still given out; the refusal comes later, from
  // GetTokenInformation.
  ProcessToken opened = found.second;
  // The rights asked for decide what the handle may read.
  if ((DesiredAccess & TOKEN_QUERY) == 0) opened.query_error = ERROR_ACCESS_DENIED;
  with_state([&](State& s) { s.tokens[token] = std::move(opened); });
  *TokenHandle = token;
  return TRUE;
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         LPVOID TokenInformation, DWORD TokenInformationLength,
                         PDWORD ReturnLength) {
  using namespace win32sim;
  if (ReturnLength == nullptr || TokenInformationClass != TokenIntegrityLevel) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<ProcessToken> token;
  if (is_open_handle(TokenHandle)) {
    token = with_state([&](const State& s) -> std::optional<ProcessToken> {
      auto it = s.tokens.find(TokenHandle);
      if (it == s.tokens.end()) return std::nullopt;
      return it->second;
    });
  }
  if (!token) {
    detail::set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (token->query_error != ERROR_SUCCESS) {
    detail::set_last_error(token->query_error);
    return FALSE;
  }
  const std::size_t needed = label_bytes(*token);
  *ReturnLength = static_cast<DWORD>(needed);
  // Callers usually ask twice: first with no buffer to learn the size from ReturnLength, which is
  // set before this check, then with a buffer that large.
  if (TokenInformation == nullptr || TokenInformationLength < needed) {
    detail::set_last_error(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  write_label(*token, static_cast<BYTE*>(TokenInformation));
  return TRUE;
}

// The count is the SID's second byte, where write_label puts it.
PUCHAR GetSidSubAuthorityCount(PSID pSid) { return static_cast<PUCHAR>(pSid) + 1; }

// Sub-authority 0 is at byte 8, number 1 at byte 12. The index is not checked against the count,
// so the caller must keep below it.
PDWORD GetSidSubAuthority(PSID pSid, DWORD nSubAuthority) {
  return reinterpret_cast<PDWORD>(static_cast<BYTE*>(pSid) + win32sim::kSidHeaderBytes +
                                  nSubAuthority * sizeof(DWORD));
}

}  // extern "C"
