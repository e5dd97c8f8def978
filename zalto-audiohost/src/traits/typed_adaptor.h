#pragma once
// The per-type step between the capture loop's untyped packets and the capture library's
// typed samples. One instance per sample type the library can take; chosen once per stream.

#include "zalto_audiohost/host_error.h"
#include "zalto_audiohost/stream.h"
#include "zalto_audiohost/traits.h"

namespace zalto::audiohost {

// Hands `buffer` to `data` as type T's typed samples. A buffer of another type raises the
// fault "host supplied incorrect sample type" (the loop always passes the set-up's type).
template <SampleType T>
void typed_data_adaptor(DataCallback& data, const CapturedBuffer& buffer,
                        const CaptureTimestamps& timestamps) {
  static_assert(T != SampleType::DsdU8 && T != SampleType::DsdU16 && T != SampleType::DsdU32,
                "the capture library takes no DSD samples");
  if (buffer.type != T) throw HostFault("host supplied incorrect sample type");
  constexpr std::uint8_t kVariant = *capture_variant(T);
  data(TypedSamples{kVariant, buffer.data, buffer.samples}, timestamps);
}

}  // namespace zalto::audiohost
