#pragma once
// Whether this process is an x64 build running emulated on an ARM64 machine, where the engine
// runs without GPU acceleration. Safe from any thread.

namespace noru {

// Asks the system now. A system without IsWow64Process2, or a call that fails, counts as no
// emulation.
bool detect_emulated_on_arm64();

// The GPU-disabled flag: detect_emulated_on_arm64's first answer, kept for the life of the
// process; concurrent first callers wait for it.
bool is_emulated_on_arm64();

}  // namespace noru
