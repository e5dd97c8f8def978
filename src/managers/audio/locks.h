#pragma once
// The manager's one way to take a member's lock: a poisoned member is recovered with a warning.

#include "core/sync/guarded.h"

namespace noru::audio {

inline constexpr OnPoison kAudioStatePoisoned = OnPoison::warn(
    "noru_app_lib::managers::audio", "Audio manager state mutex was poisoned, recovering");

template <class T>
Guard<T> hold(Guarded<T>& member) {
  return std::move(*member.lock(kAudioStatePoisoned));
}

}  // namespace noru::audio
