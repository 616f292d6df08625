// A straightforward implementation of the cycle's debugger pass, the baseline the module's
// pass is measured against: the same steps with UnpackVar per table entry and one memcpy per
// traced value, through the module's own exports.
#pragma once

// The whole cycle as __run does it, with the baseline pass in place of __publish_debug.
void baseline_run(void);
// The baseline's pass alone.
void baseline_publish_debug(void);
