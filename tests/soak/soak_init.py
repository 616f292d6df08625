# The soak's start-up file for the service's interpreter (--python-init).
#
# soak_answer() is what the soak build's PYTHON_POLL block asks for, back to back. Eight host
# threads log into the module's rings through its own LogMessage (ctypes, GIL released during
# the call) while the file "soak-log-go" exists in the state directory and until "soak-log-stop"
# appears; each message carries its thread, its number and a CRC of both, so that the reader's
# copy can be checked byte for byte. The threads exist from the start on, so the service's
# thread count is the same before and after the load.
import ctypes
import os
import threading
import time
import zlib

_answers = 0


def soak_answer():
    global _answers
    _answers += 1
    return str(_answers)


_lib = ctypes.CDLL(os.environ["TAVORIN_SOAK_LIB"])
_lib.LogMessage.argtypes = [ctypes.c_uint8, ctypes.c_char_p, ctypes.c_uint32]
_lib.LogMessage.restype = ctypes.c_int

THREADS = 8
PAUSE_S = 0.02


def soak_message(thread, n):
    body = "soak t%d n%d " % (thread, n)
    return "%s%08x" % (body, zlib.crc32(body.encode()))


def _logger(thread):
    while not os.path.exists("soak-log-go"):
        if os.path.exists("soak-log-stop"):
            return
        time.sleep(0.05)
    n = 0
    level = 2 + thread % 2
    while not os.path.exists("soak-log-stop"):
        text = soak_message(thread, n).encode()
        _lib.LogMessage(level, text, len(text))
        n += 1
        time.sleep(PAUSE_S)
    with open("soak-log-sent-%d" % thread, "w") as f:
        f.write(str(n))


for _t in range(THREADS):
    threading.Thread(target=_logger, args=(_t,), daemon=True).start()
