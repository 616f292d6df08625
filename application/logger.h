// Library block LOGGER: writes MESSAGE into the module's log at level LEVEL on each rising
// edge of REQ. Its instance is a plain structure of cells in declaration order.
//
// LOGGER_init__ runs on any thread before the instance is used; LOGGER_body__ on the thread
// that executes the caller's cycle. Neither blocks (the log append never waits for a reader)
// and neither has a result.
#pragma once

#include "cells/iec_types.h"
#include "runtime/export.h"

struct LOGGER {
    ValueCell<IEC_BOOL> EN;
    ValueCell<IEC_BOOL> ENO;
    ValueCell<IEC_BOOL> REQ;
    ValueCell<IEC_STRING> MESSAGE;
    ValueCell<IEC_DINT> LEVEL;
    ValueCell<IEC_BOOL> REQ_PREV;
};

TV_EXPORT void LOGGER_init__(LOGGER* data__, IEC_BOOL retain);
TV_EXPORT void LOGGER_body__(LOGGER* data__);
