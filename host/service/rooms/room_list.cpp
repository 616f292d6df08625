#include "host/service/rooms/room_list.h"

#include <algorithm>

#include "host/errors.h"

namespace tavorin {

RoomList::~RoomList() {
    if (!plc_running_) return;
    try {
        stop();
    } catch (...) {  // a destructor reached by another exception must not throw
    }
}

void RoomList::start() {
    for (Room* room : rooms_) room->bind();
    for (auto room = rooms_.rbegin(); room != rooms_.rend(); ++room) (*room)->before_plc();
    // Nothing between the last before_plc and startPLC: see the top of room_list.h.
    std::string said;
    if (plc_.start_plc(said) != 0) {
        plc_.stop_plc();  // releases what the failed start created
        for (Room* room : rooms_) room->plc_failed();
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        throw RuntimeFailure("startPLC failed" + (said.empty()
                                                      ? std::string(" (the module gave no reason)")
                                                      : ": " + said));
    }
    plc_running_ = true;
    Banner banner;
    for (Room* room : rooms_) {
        room->start();
        ++started_;
        room->banner(banner);
    }
    banner.print(stderr);
    for (Room* room : rooms_) room->running();
}

int RoomList::stop() {
    if (!plc_running_) return 0;
    plc_running_ = false;
    // Only the rooms that started: one whose start threw has cleaned up after itself.
    for (std::size_t i = started_; i-- > 0;) rooms_[i]->stop();
    plc_.stop_plc();  // the threads that wait on the module return only once it has stopped
    int status = 0;
    for (std::size_t i = 0; i < started_; ++i) status = std::max(status, rooms_[i]->join());
    return status;
}

Summary RoomList::summary() const {
    Summary summary;
    for (const Room* room : rooms_) room->summary(summary);
    return summary;
}

std::vector<ListeningPort> RoomList::listening() const {
    std::vector<ListeningPort> all;
    for (const Room* room : rooms_) {
        for (ListeningPort& port : room->listening()) all.push_back(std::move(port));
    }
    return all;
}

std::map<std::string, std::map<std::string, uint64_t>> RoomList::counters() const {
    std::map<std::string, std::map<std::string, uint64_t>> all;
    for (const Room* room : rooms_) {
        auto counters = room->counters();
        if (!counters.empty()) all[room->name()] = std::move(counters);
    }
    return all;
}

}  // namespace tavorin
