/*
 * Passes an answer to its callback, clearing `deliver_` first so that even a nested second answer
 * reaches log::fatal.
 */
#include "shell/ipc.h"

#include "core/log/log.h"

namespace noru::shell {

void ReplyChannel::answer(CallAnswer answer) {
  if (!deliver_) log::fatal("noru::shell", "an IPC call was answered twice");
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(std::move(answer));
}

}  // namespace noru::shell
