// Linked into a test build of the module for the soak: the program runs as always, and after it
// a PYTHON_POLL block asks the host's interpreter for `soak_answer()` back to back, as an
// application with a Python block would. The program's body is wrapped at link time
// (--wrap=LUMORAK_body__), so the generated code itself stays as it is.
#include "plc_program.h"
#include "application/python_blocks.h"
#include "tests/support/cells.h"

extern "C" void __real_LUMORAK_body__(LUMORAK* data__);

namespace {

PYTHON_POLL soak_block;

struct Setup {
    Setup() {
        PYTHON_POLL_init__(&soak_block, 0);
        set_string(soak_block.SCRIPT, "soak_answer()");
        set_bool(soak_block.REQ, true);
    }
} setup;

}  // namespace

extern "C" void __wrap_LUMORAK_body__(LUMORAK* data__) {
    __real_LUMORAK_body__(data__);
    PYTHON_POLL_body__(&soak_block);
}
