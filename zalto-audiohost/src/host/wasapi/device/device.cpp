// Device handles, names, identifiers and the listing of the capture endpoints.

#include <cstring>
#include <map>

#include "zalto_audiohost/com.h"
#include "zalto_audiohost/device.h"
#include "zalto_audiohost/utf16.h"

namespace zalto::audiohost {
namespace {

// A name may have at most this many UTF-16 units before its terminating null.
constexpr std::size_t kMaxPropertyUnits = 32768;

// Clears the value on every path out.
struct PropVariantGuard {
  PROPVARIANT value;
  // PropVariantInit leaves the type VT_EMPTY, so the destructor can clear the value even when
  // GetValue failed and filled in nothing.
  PropVariantGuard() { PropVariantInit(&value); }
  ~PropVariantGuard() { PropVariantClear(&value); }
  // A bitwise copy would hold the same string pointer, and the two destructors would free it
  // twice.
  PropVariantGuard(const PropVariantGuard&) = delete;
  PropVariantGuard& operator=(const PropVariantGuard&) = delete;
};

// Null stands for any failed lookup, not just for a machine without a default endpoint. The role
// is eConsole, the same one the watcher's client filters on.
ComPtr<IMMDevice> default_endpoint(EDataFlow flow) {
  ComPtr<IMMDevice> endpoint;
  const HRESULT hr = device_enumerator()->GetDefaultAudioEndpoint(flow, eConsole, endpoint.put());
  if (FAILED(hr)) {
    // Nothing is reported; drop what the failure left on the thread.
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over a reference and clears the thread's slot, so the object must be
    // released here or it leaks.
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) info->Release();
    return {};
  }
  return endpoint;
}

}  // namespace

HostDevice::HostDevice(HostDeviceKind kind, ComPtr<IMMDevice> endpoint)
    : kind_(kind), endpoint_(std::move(endpoint)), slot_(std::make_shared<AudioClientSlot>()) {}

// The default kinds carry a null endpoint. resolve_endpoint looks the device up on each use, so
// such a handle follows a change of the system default.
HostDevice HostDevice::default_output() { return HostDevice(HostDeviceKind::DefaultOutput, {}); }
HostDevice HostDevice::default_input() { return HostDevice(HostDeviceKind::DefaultInput, {}); }
HostDevice HostDevice::endpoint(ComPtr<IMMDevice> device) {
  return HostDevice(HostDeviceKind::Endpoint, std::move(device));
}

// For the default kinds two calls may give different endpoints, and null means the lookup failed.
// Keep the result for work that must stay on one device.
ComPtr<IMMDevice> resolve_endpoint(const HostDevice& device) {
  switch (device.kind()) {
    case HostDeviceKind::DefaultOutput: return default_endpoint(eRender);
    case HostDeviceKind::DefaultInput: return default_endpoint(eCapture);
    case HostDeviceKind::Endpoint: break;
  }
  return ComPtr<IMMDevice>::share(device.endpoint_device());
}

// The default kinds answer without touching COM. An explicit endpoint is asked through
// IMMEndpoint, and a failure there throws HostFault instead of returning an error, which
// supports_input passes on.
EDataFlow data_flow(const HostDevice& device) {
  switch (device.kind()) {
    case HostDeviceKind::DefaultOutput: return eRender;
    case HostDeviceKind::DefaultInput: return eCapture;
    case HostDeviceKind::Endpoint: break;
  }
  ComPtr<IMMEndpoint> endpoint;
  if (device.endpoint_device() == nullptr ||
      FAILED(device.endpoint_device()->QueryInterface(IID_IMMEndpoint, endpoint.put_void())) ||
      !endpoint)
    throw HostFault("could not query IMMDevice interface for IMMEndpoint");
  EDataFlow flow = eRender;
  if (FAILED(endpoint->GetDataFlow(&flow))) throw HostFault("could not get endpoint data_flow");
  return flow;
}

bool supports_input(const HostDevice& device) { return data_flow(device) == eCapture; }

// Gives nullopt for a failed read, a value that is not a string, a null pointer or a text without
// a terminator. An absent key reads successfully as VT_EMPTY, so the type check is what catches
// it.
std::optional<std::string> read_string_property(IPropertyStore* store, const PROPERTYKEY& key) {
  PropVariantGuard v;
  if (FAILED(store->GetValue(key, &v.value))) return std::nullopt;
  if (v.value.vt != VT_LPWSTR || v.value.pwszVal == nullptr) return std::nullopt;
  const auto* text = reinterpret_cast<const char16_t*>(v.value.pwszVal);
  std::size_t n = 0;
  while (n < kMaxPropertyUnits && text[n] != 0) ++n;
  // Reaching the limit means that text[0] to text[32767] held no null, so the length is unknown
  // and the text is refused.
  if (n == kMaxPropertyUnits) return std::nullopt;
  return utf16_to_utf8_lossy(std::u16string_view(text, n));
}

// A default that cannot be resolved and an endpoint with neither property both give "Unknown"; a
// property store that will not open throws.
std::string device_name(const HostDevice& device) {
  ComPtr<IMMDevice> endpoint = resolve_endpoint(device);
  if (!endpoint) return "Unknown";
  ComPtr<IPropertyStore> store;
  if (FAILED(endpoint->OpenPropertyStore(STGM_READ, store.put())) || !store)
    throw HostFault("could not open property store");
  if (auto name = read_string_property(store.get(), PKEY_Device_FriendlyName)) return *name;
  if (auto desc = read_string_property(store.get(), PKEY_Device_DeviceDesc)) return *desc;
  return "Unknown";
}

std::optional<HostDevice> default_input_device() {
  ensure_com_initialized();
  if (!default_endpoint(eCapture)) return std::nullopt;
  // Returns the default handle, not the endpoint just found: the check tells that a default exists
  // now, and a later resolve_endpoint can still come back null.
  return HostDevice::default_input();
}

// Runs on the system's notification threads as well, so it sets up COM itself and lets no
// exception out. False covers both a missing default and a fault.
bool default_endpoint_remains(EDataFlow flow) {
  try {
    ensure_com_initialized();
    return static_cast<bool>(default_endpoint(flow));
  } catch (...) {
    return false;
  }
}

HostResult<std::string> endpoint_id(const HostDevice& device) {
  ComPtr<IMMDevice> endpoint = resolve_endpoint(device);
  if (!endpoint)
    return tl::unexpected(HostError{"Default device not found", HostErrorKind::DeviceNotAvailable});
  LPWSTR raw = nullptr;
  const HRESULT hr = endpoint->GetId(&raw);
  if (FAILED(hr) || raw == nullptr) {
    if (raw != nullptr) CoTaskMemFree(raw);
    return tl::unexpected(host_error_from_hresult(FAILED(hr) ? hr : 0));
  }
  const auto* text = reinterpret_cast<const char16_t*>(raw);
  auto id = utf16_to_utf8(std::u16string_view(text));
  // GetId allocated the text for the caller. It is freed before the conversion is judged, so both
  // outcomes release it.
  CoTaskMemFree(raw);
  if (!id) {
    return tl::unexpected(
        HostError{"Failed to convert device ID to string: invalid utf-16: lone surrogate found",
                  HostErrorKind::BackendError});
  }
  return std::move(*id);
}

tl::expected<std::vector<InputDeviceEntry>, recorder::RecorderBackendError> enumerate_input_devices(
    bool include_channels) {
  std::optional<std::string> default_id;
  // This call comes first also because it runs ensure_com_initialized before the enumerator is
  // used below. If no id can be had, default_id stays empty and no entry is marked as default.
  if (auto d = default_input_device()) {
    if (auto id = endpoint_id(*d)) default_id = std::move(*id);
  }

  std::map<std::string, std::uint32_t> seen;
  ComPtr<IMMDeviceCollection> collection;
  const HRESULT enum_hr =
      device_enumerator()->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, collection.put());
  if (FAILED(enum_hr) || !collection) {
    return tl::unexpected(
        to_backend_error(with_context("Failed to enumerate audio endpoints",
                                      host_error_from_hresult(FAILED(enum_hr) ? enum_hr : 0))));
  }
  UINT count = 0;
  if (const HRESULT hr = collection->GetCount(&count); FAILED(hr)) {
    return tl::unexpected(
        to_backend_error(with_context("Failed to get device count", host_error_from_hresult(hr))));
  }

  std::vector<InputDeviceEntry> entries;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> item;
    const HRESULT hr = collection->Item(i, item.put());
    if (FAILED(hr) || !item) {
      throw HostFault(fmt::format("could not get device {} of the collection: {}", i,
                                  host_error_from_hresult(FAILED(hr) ? hr : 0)));
    }
    HostDevice device = HostDevice::endpoint(std::move(item));
    // The collection was asked for with eAll, so render endpoints are dropped here. The index in
    // the fault above therefore counts them too.
    if (data_flow(device) != eCapture) continue;

    recorder::InputDevice record;
    record.name = device_name(device);
    // A new name starts at 0, so two endpoints called "Mic" get occurrences 0 and 1. The reference
    // points into the map, which keeps it valid when the record is moved away below.
    std::uint32_t& occurrence = seen[record.name];
    record.occurrence = occurrence;
    if (auto id = endpoint_id(device)) {
      // Both sides are bare endpoint ids; the host prefix is added afterwards.
      record.is_default = default_id && *default_id == *id;
      record.id = fmt::format("{}:{}", kHostId, *id);
      record.id_is_stable = true;
    } else {
      // Without an endpoint id the second "Mic" becomes "Mic#1". That number depends on the
      // listing order, so id_is_stable is not set.
      record.id = fmt::format("{}#{}", record.name, record.occurrence);
    }
    if (include_channels) {
      // A device whose format cannot be read is still listed, with its channels left unset.
      if (auto format = default_input_format(device)) record.channels = format->channels;
    }
    record.backend = std::string(kHostName);
    entries.push_back(InputDeviceEntry{std::move(record), std::move(device)});
    ++occurrence;
  }
  return entries;
}

}  // namespace zalto::audiohost
