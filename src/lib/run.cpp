/*
 * Forwards run to run_sequence, which main also calls directly.
 */
#include "lib/run.hpp"

#include "app/run_sequence.hpp"

namespace vorpel {

void run() { run_sequence(); }

}  // namespace vorpel
