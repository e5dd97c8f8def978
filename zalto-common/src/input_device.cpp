/*
 * Builds an InputDevice's debug form from its field table in fields.h.
 */
#include "zalto_recorder/input_device.h"

#include "core/format/debug.h"
#include "fields.h"

namespace zalto::recorder {

std::string debug_string(const InputDevice& device) { return noru::format::debug_text(device); }

}  // namespace zalto::recorder
