/*
 * Holds the fixed list of retired models with the names they may have on disk, and looks rows up
 * by id. A row can be turned into a RetiredModel, which owns its strings, and that into JSON text
 * for the web UI.
 */
#include "managers/model/retired_models.h"

#include "core/format/record.h"
#include "core/json/json.h"

namespace noru {

namespace {

// The table's spans point into these arrays rather than copy them, so the arrays need static
// storage to outlive the rows.
constexpr std::string_view kParakeetV2[] = {"parakeet-tdt-0.6b-v2-int8"};
constexpr std::string_view kParakeetV3[] = {"parakeet-tdt-0.6b-v3-int8"};
constexpr std::string_view kMoonshineBase[] = {"moonshine-base"};
constexpr std::string_view kMoonshineTiny[] = {"moonshine-tiny-streaming-en"};
constexpr std::string_view kMoonshineSmall[] = {"moonshine-small-streaming-en"};
constexpr std::string_view kMoonshineMedium[] = {"moonshine-medium-streaming-en"};
constexpr std::string_view kSenseVoice[] = {"sense-voice-int8"};
// Two names belong to this one model, so a search of the models folder has to try both.
constexpr std::string_view kGigaAm[] = {"giga-am-v3-int8", "giga-am-v3.int8.onnx"};
constexpr std::string_view kCanary180m[] = {"canary-180m-flash"};
constexpr std::string_view kCanary1b[] = {"canary-1b-v2"};
constexpr std::string_view kCohere[] = {"cohere-int8"};

}  // namespace

// An id can differ from the on-disk names: gigaam-v3-e2e-ctc goes with giga-am-v3-int8. The row
// count is part of the type here and in the header, so both change when a row is added or removed.
const std::array<RetiredModelRow, 11> RETIRED_MODELS = {{
    {"parakeet-tdt-0.6b-v2", "Parakeet V2", kParakeetV2, "noru-models/parakeet-tdt-0.6b-v2-gguf",
     451},
    {"parakeet-tdt-0.6b-v3", "Parakeet V3", kParakeetV3, "noru-models/parakeet-tdt-0.6b-v3-gguf",
     456},
    {"moonshine-base", "Moonshine Base", kMoonshineBase, "noru-models/moonshine-base-gguf", 55},
    {"moonshine-tiny-streaming-en", "Moonshine V2 Tiny", kMoonshineTiny,
     "noru-models/moonshine-streaming-tiny-gguf", 31},
    {"moonshine-small-streaming-en", "Moonshine V2 Small", kMoonshineSmall,
     "noru-models/moonshine-streaming-small-gguf", 99},
    {"moonshine-medium-streaming-en", "Moonshine V2 Medium", kMoonshineMedium,
     "noru-models/moonshine-streaming-medium-gguf", 192},
    {"sense-voice-int8", "SenseVoice", kSenseVoice, "noru-models/SenseVoiceSmall-gguf", 152},
    {"gigaam-v3-e2e-ctc", "GigaAM v3", kGigaAm, "noru-models/gigaam-v3-e2e-ctc-gguf", 151},
    {"canary-180m-flash", "Canary 180M Flash", kCanary180m, "noru-models/canary-180m-flash-gguf",
     146},
    {"canary-1b-v2", "Canary 1B v2", kCanary1b, "noru-models/canary-1b-v2-gguf", 691},
    {"cohere-int8", "Cohere", kCohere, "noru-models/cohere-transcribe-03-2026-gguf", 1708},
}};

// The pointer leads into the constant table, so it stays valid while the program runs and the
// caller must not free it.
const RetiredModelRow* find_retired_model(std::string_view id) {
  for (const auto& row : RETIRED_MODELS) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

RetiredModel retired_model(const RetiredModelRow& row) {
  return {std::string(row.id), std::string(row.name), row.size_mb,
          std::string(row.replacement_repo)};
}

std::string retired_model_json(const RetiredModel& model) {
  return json::write_to_text([&](json::Sink& out) { json::write_record(out, model); });
}

}  // namespace noru
