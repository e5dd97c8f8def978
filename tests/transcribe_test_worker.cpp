// The transcription worker over the scripted engine, for tests that drive worker processes.

#include <cstring>

#include "app/run.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--transcribe-worker") == 0)
    return noru::run_transcribe_worker();
  return 2;
}
