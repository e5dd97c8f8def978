#pragma once
// What the host's Core Audio parts share: the error of a failed call, and the owner of a
// format that a call handed out.

#include <string_view>

#include "win32/audioclient.h"
#include "zalto_audiohost/host_error.h"

namespace zalto::audiohost {

// A failed call's error with its context; a call that succeeded without handing out its
// result counts as code 0.
inline HostError failed(std::string_view context, HRESULT hr) {
  return with_context(context, host_error_from_hresult(FAILED(hr) ? hr : 0));
}

struct TaskMemFree {
  void operator()(WAVEFORMATEX* p) const { CoTaskMemFree(p); }
};

}  // namespace zalto::audiohost
