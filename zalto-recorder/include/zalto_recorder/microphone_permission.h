#pragma once
// What the system's privacy switches say about microphone access.

#include <cstdint>

namespace zalto::recorder {

enum class MicrophonePermission : std::uint8_t {
  Allowed,       // every switch on
  Denied,        // at least one switch off
  Undetermined,  // a switch missing, unreadable or with another value
};

}  // namespace zalto::recorder
