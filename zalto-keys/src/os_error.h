#pragma once
// The system's text for the calling thread's last error, as "Access is denied. (os error 5)".

#include <string>

namespace zalto_keys::detail {

std::string last_os_error_text();

}  // namespace zalto_keys::detail
