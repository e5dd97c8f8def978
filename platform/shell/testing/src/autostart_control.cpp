/*
 * Sets and clears the failure texts in the faults record this control shares with the Autostart
 * service; the two texts are independent, and a later text replaces an earlier one.
 */
#include "shell/testing/autostart_control.h"

namespace noru::shell::testing {
namespace {
constexpr OnPoison kPoisoned = OnPoison::recover();
}  // namespace

void AutostartControl::fail_enable(std::string text) {
  service_.faults_.with([&](Autostart::Faults& f) { f.enable = std::move(text); }, kPoisoned);
}

void AutostartControl::fail_disable(std::string text) {
  service_.faults_.with([&](Autostart::Faults& f) { f.disable = std::move(text); }, kPoisoned);
}

void AutostartControl::succeed() {
  service_.faults_.with([](Autostart::Faults& f) { f = {}; }, kPoisoned);
}

}  // namespace noru::shell::testing
