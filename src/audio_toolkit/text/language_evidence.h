#pragma once
// Where a transcript's language came from. Built by the batch transcription, read by the
// transcript finishing. A plain value, safe to copy between threads.

#include <optional>
#include <string>
#include <variant>

namespace noru {

struct LanguageEvidence {
  struct UserSelected {
    std::string language;
    friend bool operator==(const UserSelected&, const UserSelected&) = default;
  };
  struct ModelConstrained {
    std::string language;
    friend bool operator==(const ModelConstrained&, const ModelConstrained&) = default;
  };
  struct ModelDetected {
    std::string language;
    friend bool operator==(const ModelDetected&, const ModelDetected&) = default;
  };
  struct Detected {
    std::string language;
    friend bool operator==(const Detected&, const Detected&) = default;
  };
  // Only the transcript finishing makes this one, from the text itself.
  struct TextDetected {
    std::string language;
    friend bool operator==(const TextDetected&, const TextDetected&) = default;
  };
  struct TranslatedToEnglish {
    friend bool operator==(const TranslatedToEnglish&, const TranslatedToEnglish&) = default;
  };
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };

  using Value = std::variant<UserSelected, ModelConstrained, ModelDetected, Detected, TextDetected,
                             TranslatedToEnglish, Unknown>;
  Value value = Unknown{};

  // The code carried by the first five variants; none for the last two.
  std::optional<std::string> language() const {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
          if constexpr (requires { v.language; }) return v.language;
          else return std::nullopt;
        },
        value);
  }

  friend bool operator==(const LanguageEvidence&, const LanguageEvidence&) = default;
};

}  // namespace noru
