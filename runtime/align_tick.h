// Alignment of the tick to an external periodic event that the host observes.
#pragma once

#include <cstdint>

#include "runtime/export.h"

// Host thread, one call at a time, once per event. A negative `target_percent` makes the event
// a calibration event; 0 or more an alignment event, after which the event is to fall
// `target_percent` percent of the period after a tick. Re-arms the tick timer at most once per
// cycle; does not block beyond the timer call and reports nothing. Does nothing while the PLC
// is not running. A calibration whose intervals differ from their mean by more than a quarter
// starts again from the event that broke it.
TV_EXPORT void align_tick(int32_t target_percent);
// The host thread that calls align_tick, never blocks: the measured event period in ns once a
// calibration has ended, 0 while the module is not calibrated or is calibrating.
TV_EXPORT int64_t align_tick_period(void);
