#include "managers/transcription/arm64_emulation.h"

#include "win32/libloader.h"
#include "win32/processthreads.h"
#include "win32/wow64.h"

namespace noru {

bool detect_emulated_on_arm64() {
  // Looked up rather than imported: systems before Windows 10 lack it, and an import would
  // keep the program from starting there.
  HMODULE kernel32 = GetModuleHandleW(reinterpret_cast<LPCWSTR>(u"kernel32.dll"));
  if (kernel32 == nullptr) return false;
  FARPROC proc = GetProcAddress(kernel32, "IsWow64Process2");
  if (proc == nullptr) return false;
  // Through void(*)(), the one type every function pointer converts to without a warning.
  auto is_wow64_process2 =
      reinterpret_cast<decltype(&IsWow64Process2)>(reinterpret_cast<void (*)()>(proc));
  USHORT process_machine = 0;
  USHORT native_machine = 0;
  // An x64 process emulated on ARM64 is not WOW64, so only the native machine tells.
  return is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine) != FALSE &&
         native_machine == IMAGE_FILE_MACHINE_ARM64;
}

bool is_emulated_on_arm64() {
  static const bool emulated = detect_emulated_on_arm64();  // NOTE: the process-wide flag
  return emulated;
}

}  // namespace noru
