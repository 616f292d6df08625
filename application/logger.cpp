// FUNCTION_BLOCK LOGGER, generated from the library source:
//
//   FUNCTION_BLOCK LOGGER
//     VAR_INPUT REQ : BOOL; MESSAGE : STRING; LEVEL : DINT := 2; END_VAR
//     VAR REQ_PREV : BOOL; END_VAR
//     IF REQ AND NOT REQ_PREV THEN
//       {LogMessage(LEVEL, MESSAGE.body, MESSAGE.len);}
//     END_IF;
//     REQ_PREV := REQ;
//   END_FUNCTION_BLOCK
#include "application/logger.h"

#include "runtime/plc_log.h"

void LOGGER_init__(LOGGER* data__, IEC_BOOL retain) {
    iec_init(data__->EN, IEC_BOOL{1}, retain);
    iec_init(data__->ENO, IEC_BOOL{1}, retain);
    iec_init(data__->REQ, IEC_BOOL{0}, retain);
    iec_init(data__->MESSAGE, IEC_STRING{}, retain);
    iec_init(data__->LEVEL, IEC_DINT{2}, retain);
    iec_init(data__->REQ_PREV, IEC_BOOL{0}, retain);
}

void LOGGER_body__(LOGGER* data__) {
    // Control execution
    if (!iec_get(data__->EN)) {
        iec_assign(data__->ENO, [&] { return IEC_BOOL{0}; });
        return;
    }
    iec_assign(data__->ENO, [&] { return IEC_BOOL{1}; });

    // Body
    if (iec_get(data__->REQ) && !iec_get(data__->REQ_PREV)) {
        // One copy of the whole cell, so that length and characters belong together even while
        // the debugger forces MESSAGE. A forced length above 126 is cut to the cell's 126.
        IEC_STRING message = iec_get(data__->MESSAGE);
        uint32_t len = message.len > STR_MAX_LEN ? STR_MAX_LEN : message.len;
        LogMessage(static_cast<uint8_t>(iec_get(data__->LEVEL)), message.body, len);
    }
    iec_assign(data__->REQ_PREV, [&] { return iec_get(data__->REQ); });
}
