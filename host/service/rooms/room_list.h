// host/service/rooms/room_list.h
// A run's rooms in the order they start, and the one place that orders every step of a run:
//
//   bind          in list order: every port and file is claimed before anything changes
//   before_plc    in reverse order, so that the rooms listed first stand closest to startPLC
//   startPLC      (the module room)
//   start         in list order, each followed by its banner lines; then the banner is printed
//   running       in list order
//   ...           the run
//   stop          in reverse order: what depends on others stops before them
//   stopPLC
//   join          in list order: the debug session closes the sample hub before its readers
//                 join, and the log is read to its end after every room that logs has joined
//   summary       in list order
//
// No thread may start between the real-time room's before_plc and startPLC: the module starts
// its tick thread with default attributes, so it inherits the scheduling of the thread that
// calls startPLC, which the real-time room has just switched to SCHED_FIFO; and the real-time
// room tells the tick thread apart as the first thread that appeared since. The real-time
// room is therefore listed right after the module room (which prepares nothing before the
// start), so that its before_plc runs last and its start first.
//
// The main thread only.
#pragma once

#include <string>
#include <vector>

#include "host/service/banner.h"
#include "host/service/rooms/room.h"

namespace tavorin {

// The PLC itself, as the run list starts and stops it.
class Plc {
  public:
    virtual ~Plc() = default;
    // startPLC: 0 once it runs; else what the module printed while it failed goes to `said`.
    virtual int start_plc(std::string& said) = 0;
    virtual void stop_plc() = 0;
};

class RoomList {
  public:
    RoomList(Plc& plc, std::vector<Room*> rooms) : plc_(plc), rooms_(std::move(rooms)) {}
    // A run that is left by an exception still stops the PLC and every room that started.
    ~RoomList();
    RoomList(const RoomList&) = delete;
    RoomList& operator=(const RoomList&) = delete;

    // Binds and prepares every room, starts the PLC and then every room, prints the banner.
    // Throws what a room throws, or RuntimeFailure when startPLC fails.
    void start();
    // Stops the rooms and the PLC; the run's exit status. Once.
    int stop();
    // The stop summary, every room's part in list order.
    Summary summary() const;
    // Every room's sockets, in list order; once started.
    std::vector<ListeningPort> listening() const;
    // /api/status's "rooms": every room that has counters. Any thread.
    std::map<std::string, std::map<std::string, uint64_t>> counters() const;

  private:
    Plc& plc_;
    const std::vector<Room*> rooms_;
    std::size_t started_ = 0;  // rooms whose start() returned
    bool plc_running_ = false;
};

}  // namespace tavorin
