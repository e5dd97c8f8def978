#include "app/run.h"

#include <cstdio>

namespace noru {

int run(CliArgs) { return 0; }

int run_transcribe_worker() {
  std::fputs("error: the transcription worker is not part of this build yet\n", stderr);
  return 2;
}

}  // namespace noru
