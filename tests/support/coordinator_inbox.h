#pragma once
// A managed coordinator whose channel the test reads in place of the coordinator thread.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/clock/clock.h"
#include "core/sync/channel.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace noru::test_support {

class CoordinatorInbox {
 public:
  explicit CoordinatorInbox(Clock& clock) {
    auto [sender, receiver] = make_channel<CoordinatorMessage>();
    coordinator = std::make_shared<TranscriptionCoordinator>(clock, std::move(sender));
    receiver_ = std::move(receiver);
  }

  // Every message sent since the last take, in order.
  std::vector<CoordinatorMessage> take() {
    std::vector<CoordinatorMessage> out;
    for (auto got = receiver_.try_recv(); got.status == RecvStatus::Ready;
         got = receiver_.try_recv())
      out.push_back(std::move(*got.value));
    return out;
  }
  // The inputs among them.
  std::vector<ShortcutInput> take_inputs() {
    std::vector<ShortcutInput> out;
    for (auto& message : take())
      if (auto* input = std::get_if<CoordinatorMessage::Input>(&message.value))
        out.push_back(std::move(input->input));
    return out;
  }
  // Each as "input <binding> press|release", "cancel <was_recording>" or "finished".
  std::vector<std::string> take_texts() {
    std::vector<std::string> out;
    for (const auto& message : take()) {
      if (const auto* m = std::get_if<CoordinatorMessage::Input>(&message.value))
        out.push_back(fmt::format("input {} {}", m->input.binding_id,
                                  m->input.is_pressed ? "press" : "release"));
      else if (const auto* c = std::get_if<CoordinatorMessage::Cancel>(&message.value))
        out.push_back(fmt::format("cancel {}", c->was_recording));
      else out.push_back("finished");
    }
    return out;
  }
  // As if the coordinator thread had ended: later sends fail.
  void close() { receiver_.reset(); }

  std::shared_ptr<TranscriptionCoordinator> coordinator;

 private:
  Receiver<CoordinatorMessage> receiver_;
};

}  // namespace noru::test_support
