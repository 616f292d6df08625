// host/service/rooms/log_room.h
// The module's log: printed to standard error once the banner is out (the rings keep what the
// start itself logs, a rejected retain file, until then), kept for /api/log, and read to its
// end after the PLC has stopped.
#pragma once

#include "host/log/log_reader.h"
#include "host/module/module.h"
#include "host/service/rooms/room.h"

namespace tavorin {

class LogRoom : public Room {
  public:
    explicit LogRoom(const Module& module) : log_(module, true) {}

    const char* name() const override { return "log"; }
    void plc_failed() override { log_.stop(); }  // prints what the failed start logged
    void running() override { log_.start(); }
    int join() override {
        log_.stop();
        return 0;
    }
    void summary(Summary& summary) const override {
        summary.add("log messages read " + std::to_string(log_.messages_read()) +
                    (log_.messages_lost() ? ", lost " + std::to_string(log_.messages_lost()) : ""));
    }

    LogReader& reader() { return log_; }

  private:
    LogReader log_;
};

}  // namespace tavorin
