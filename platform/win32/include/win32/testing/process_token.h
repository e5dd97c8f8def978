#pragma once
// Control of the simulated processes that OpenProcess opens and of every process's token, for
// tests only. Product code never includes this.

#include <vector>

#include "win32/security.h"

namespace win32sim {

// A process's token as GetTokenInformation reads it.
struct ProcessToken {
  // The sub-authorities of its integrity SID, the last being the level: medium (0x2000) unless
  // a test says otherwise; empty: a SID without any.
  std::vector<DWORD> integrity_sid{0x2000};
  DWORD open_error = ERROR_SUCCESS;   // OpenProcessToken fails with it
  DWORD query_error = ERROR_SUCCESS;  // GetTokenInformation fails with it
};

// The token of GetCurrentProcess() from now on. Tokens opened before keep what they had.
void set_current_process_token(ProcessToken token);
// A process that OpenProcess opens by `process_id`, replacing one of that id; with
// `open_error` OpenProcess fails with that error instead.
void add_process(DWORD process_id, ProcessToken token, DWORD open_error = ERROR_SUCCESS);
// A medium-integrity current process and no other. Handles already given out stay valid.
void reset_process_tokens();

}  // namespace win32sim
