// The core static initialiser: builds the core's process-wide objects in a
// fixed order and registers the core modules; exit-time destruction runs in
// the reverse order.
#include "core/time/RateMeter.h"

namespace Korvanta::Time {
namespace {
RateMeter g_rateMeter;
}  // namespace

RateMeter& RateMeter::Global() { return g_rateMeter; }

}  // namespace Korvanta::Time
