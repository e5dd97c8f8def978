#include "paste_tx/paste_tx.h"

#include <memory>
#include <utility>

#include "actions/key_synthesis.h"
#include "core/log/log.h"
#include "paste_tx/windows.h"

namespace noru {
namespace {

// The application's hand-overs, made with its clock by the first one.
PasteTransactions& reliable_paste_transactions(const shell::AppHandle& app) {
  if (auto* made = app.try_state<PasteTransactions>()) return *made;
  app.manage(std::make_shared<PasteTransactions>(app.clock()));
  return app.state<PasteTransactions>();
}

}  // namespace

tl::expected<ReliablePasteResult, std::string> run_reliable_paste(const shell::AppHandle& app,
                                                                  ReliablePasteRequest request) {
  // Held to the end: the chord goes out before anything else may use the simulator.
  auto keys = lock_key_synthesizer(app);
  if (!keys) return tl::unexpected(std::move(keys.error()));
  KeySynthesisState* state = app.try_state<KeySynthesisState>();
  PasteTransactions& transactions = reliable_paste_transactions(app);
  auto transaction = std::make_shared<PasteTransaction>(
      std::move(request.text), request.auto_submit, request.clipboard_handling,
      [state, key = request.auto_submit_key] {
        // The worker never waits for the simulator: the main thread may hold it for a newer paste.
        auto held = state->synthesizer.try_lock(OnPoison::fail());
        if (!held) {
          NORU_WARN(kPasteTxLogTarget, "[reliable-paste] skipping auto-submit: input state busy");
          return;
        }
        (void)send_auto_submit_keys(held->get(), key);
      });
  if (auto published = transactions.publish(transaction); !published)
    return tl::unexpected(std::move(published.error()));
  NORU_INFO(kPasteTxLogTarget, "[reliable-paste] published transcript (delayed render)");

  transaction->set_chord_at(transactions.clock().now());
  if (auto chord = send_paste_chord_keys(keys->get(), request.method); !chord) {
    transaction->set_chord_failed();
    NORU_ERROR(kPasteTxLogTarget, "[reliable-paste] failed to send paste chord: {}", chord.error());
    return ReliablePasteResult{ReliablePasteResult::Status::ChordFailed, std::move(chord.error())};
  }
  NORU_INFO(kPasteTxLogTarget, "[reliable-paste] paste chord sent ({})",
            EnumInfo<PasteMethod>::debug_names.at(static_cast<std::size_t>(request.method)));
  return ReliablePasteResult{};
}

}  // namespace noru
