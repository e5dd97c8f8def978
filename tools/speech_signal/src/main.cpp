// speech_signal: writes the test speech signal of a text as a 16-bit WAV file.
//   speech_signal [--rate N] [--language CODE] --out FILE [TEXT]   (TEXT from stdin if absent)

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "speech_signal/speech_signal.h"

int main(int argc, char** argv) {
  std::uint32_t rate = 16000;
  std::string language;
  std::string out_path;
  std::string text;
  bool have_text = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--rate" || arg == "--language" || arg == "--out") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--rate") {
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
        // from_chars leaves rate untouched when it finds no number, and stores the leading 16 of
        // "16k". Setting 0 sends both cases to the usage message below instead of running with a
        // rate nobody asked for.
        if (ec != std::errc() || end != value.data() + value.size()) rate = 0;
      } else if (arg == "--language") {
        language = value;
      } else {
        out_path = value;
      }
    } else if (!have_text) {
      text = std::string(arg);
      have_text = true;
    } else {
      std::fprintf(stderr, "speech_signal: unexpected argument '%s'\n", argv[i]);
      return 2;
    }
  }
  if (out_path.empty() || rate < 8000) {
    std::fprintf(stderr,
                 "usage: speech_signal [--rate N>=8000] [--language CODE] --out FILE [TEXT]\n");
    return 2;
  }
  // The flag decides, not an empty text: an argument of "" is encoded as it is, without reading
  // stdin. Stdin is taken whole, so a closing line break stays in the last word's burst.
  if (!have_text)
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  const auto samples = noru::speech_signal::encode_speech(text, language, rate);
  std::ofstream out(out_path, std::ios::binary);
  out << noru::speech_signal::wav_bytes(samples, rate);
  // A failed open leaves the stream in a failed state in which later writes do nothing, so this
  // one check covers opening, writing and flushing.
  if (!out.flush()) {
    std::fprintf(stderr, "speech_signal: cannot write '%s'\n", out_path.c_str());
    return 1;
  }
  return 0;
}
