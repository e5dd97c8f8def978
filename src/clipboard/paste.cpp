#include "clipboard/paste.h"

namespace noru {

void paste_transcription(PasteRequest) {}

}  // namespace noru
