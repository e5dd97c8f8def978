#include "app/main_window.h"

#include "core/log/log.h"
#include "logging/logging.h"

namespace noru {

void show_main_window(const shell::AppHandle&) {
  NORU_ERROR(kAppLogTarget, "Main window not found. Webview labels: {}", "[]");
}

}  // namespace noru
