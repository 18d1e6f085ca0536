/*
 * Returns a value-initialised outcome, its texts all empty, and calls neither `ui` nor
 * `with_copies`.
 */
#include "migration/dry_run.h"

namespace lumo {

DryRunOutcome DryRunMigration(
    const RunRequest& request, UserInterface& ui,
    const std::function<void(const RunResult&,
                             const std::function<std::string(std::string)>& real)>& with_copies) {
  (void)request;
  (void)ui;
  (void)with_copies;
  return {};
}

}  // namespace lumo
