// host/web/ctl_task_monitor.h
// The task monitor's section of `ctl status`, from /api/status's "cycle" and "tasks":
//
//   cycle               1234 ended, last 0.052 ms, mean 0.048 (1 s: 0.047), min 0.031, max 0.410
//                       late last 0.081 ms, max 0.950; overruns 0
//   task RES0.TASK0     every 20 ms, priority 0: 1234 runs, last 0.030 ms, mean 0.029 ...
//
// Empty when the status has no "cycle" (a module without the task monitor).
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace tavorin {

std::string task_monitor_section(const nlohmann::json& status);

}  // namespace tavorin
