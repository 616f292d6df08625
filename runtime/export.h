// The one export macro of the module: everything else is hidden by -fvisibility=hidden.
#pragma once

#define TV_EXPORT extern "C" __attribute__((visibility("default")))
