// The hand-written LUMORAK, kept as the reference the generated program is measured and
// checked against, under names of its own: every file of bench/reference/ is compiled with
// this header included first (-include), so that the reference links into one binary with the
// module's generated program. Code that drives the reference includes it first as well and
// then writes the program's own names.
#pragma once

#define LUMORAK REFERENCE_LUMORAK
#define LUMORAK_init__ reference_LUMORAK_init__
#define LUMORAK_body__ reference_LUMORAK_body__
#define TOF REFERENCE_TOF
#define TOF_init__ reference_TOF_init__
#define TOF_body__ reference_TOF_body__
#define RES0__INSTANCE0 reference_RES0__INSTANCE0
#define TASK0 reference_TASK0
#define RES0_init__ reference_RES0_init__
#define RES0_run__ reference_RES0_run__
#define config_init__ reference_config_init__
#define config_run__ reference_config_run__
#define common_ticktime__ reference_common_ticktime__
#define greatest_tick_count__ reference_greatest_tick_count__
