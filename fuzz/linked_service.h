// The service's debugger side in the fuzzing process, on the module linked in: the module runs
// on the real platform (its 20 ms tick on a thread of its own), the debug session traces every
// variable, the log reader reads the rings, and the web server listens on a free loopback port,
// exactly as `tavorin-plc run` assembles them. Built once, on the first input, and left running:
// libFuzzer ends the process without unwinding.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "debugger/plc_debugger.h"
#include "host/debug/debug_session.h"
#include "host/debug/sample_hub.h"
#include "host/log/log_reader.h"
#include "host/module/catalog.h"
#include "host/module/module.h"
#include "host/web/service_view.h"
#include "host/web/web_options.h"
#include "host/web/web_server.h"
#include "python_bridge/py_ext.h"
#include "runtime/align_tick.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_log.h"

namespace fuzz_service {

inline tavorin::Exports linked_exports() {
    tavorin::Exports api{};
    api.lifecycle.PLC_ID = &PLC_ID;
    api.lifecycle.tick = &__tick;
    api.lifecycle.common_ticktime = &common_ticktime__;
    api.lifecycle.startPLC = startPLC;
    api.lifecycle.stopPLC = stopPLC;
    api.lifecycle.PLC_SetTimer = PLC_SetTimer;
    api.debug.suspendDebug = suspendDebug;
    api.debug.resumeDebug = resumeDebug;
    api.debug.RegisterDebugVariable = RegisterDebugVariable;
    api.debug.ResetDebugVariables = ResetDebugVariables;
    api.debug.GetDebugData = GetDebugData;
    api.debug.FreeDebugData = FreeDebugData;
    api.log.LogMessage = [](uint8_t level, const char* buf, uint32_t size) {
        return ::LogMessage(level, buf, size);
    };
    api.log.GetLogCount = GetLogCount;
    api.log.GetLogMessage = GetLogMessage;
    api.python.PythonIterator = PythonIterator;
    api.lifecycle.align_tick = align_tick;
    api.debug.for_each_variable_do = [](void (*fn)(const void*)) {
        static void (*each)(const void*) = nullptr;
        each = fn;
        __for_each_variable_do([](const DebugVarDesc* d) { each(d); });
    };
    api.debug.UnpackVar = [](const void* desc, void** real, char* flags) {
        return UnpackVar(static_cast<const DebugVarDesc*>(desc), real, flags);
    };
    return api;
}

struct Service {
    Service() {
        // Below TMPDIR, which the fuzz runner points into its own work directory.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavorin_fuzz_service_XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        state_dir = pattern;
        // The retain files live in the current directory.
        std::filesystem::current_path(state_dir);
        static char id[] = "5441564F52494E31";
        PLC_ID = id;
        if (startPLC(0, 0) != 0) std::abort();
        session.start_reader();
        tavorin::WebOptions options;
        options.http = "127.0.0.1:0";
        options.web_root = TAVORIN_WEB_ROOT;
        web = std::make_unique<tavorin::WebServer>(options, catalog, state_dir);
        web->start(view);
        log.start();
    }

    std::filesystem::path state_dir;
    tavorin::Module module{linked_exports(), "linked"};
    tavorin::Catalog catalog = tavorin::Catalog::load(TAVORIN_DEBUG_DESCRIPTION);
    tavorin::SampleHub hub;
    tavorin::DebugSession session{module, catalog, hub};
    tavorin::LogReader log{module, false};
    tavorin::ServiceView view{catalog, session, hub, log, "5441564F52494E31", 20000000, {}};
    std::unique_ptr<tavorin::WebServer> web;
};

inline Service& service() {
    static Service* s = new Service;  // never destroyed: the PLC runs until the process ends
    return *s;
}

}  // namespace fuzz_service
