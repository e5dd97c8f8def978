#pragma once
// What only a program that links an engine binding can build: the in-process detectors.
// Defined by the detectors' library (noru_vad_lib), which only executables that link an engine
// binding carry; the program and the test host hand it to `run`.

#include <functional>
#include <memory>

#include "audio_toolkit/vad/vad.h"
#include "core/error/error.h"
#include "language_detection/language_detector.h"
#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru {

// Absent members make that detection unavailable.
struct InProcessEngine {
  // A recording's smoothed detector.
  std::function<Result<std::unique_ptr<vad::VoiceActivityDetector>>(const shell::AppHandle&,
                                                                    VadBackend)>
      make_vad;
  // The chunker's frame-probability back end.
  std::function<Result<std::unique_ptr<vad::VadBackendDetector>>(const shell::AppHandle&,
                                                                 VadBackend)>
      make_vad_backend;
  // The spoken-language detector in a model file.
  language_detection::LanguageDetectorLoader load_language_detector;
};

InProcessEngine in_process_engine();

}  // namespace noru
