#include "paste_tx/paste_tx.h"

namespace noru {

tl::expected<ReliablePasteResult, std::string> run_reliable_paste(const shell::AppHandle&,
                                                                  ReliablePasteRequest) {
  return tl::unexpected(std::string("reliable paste is not available"));
}

}  // namespace noru
