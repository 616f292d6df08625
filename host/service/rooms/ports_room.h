// host/service/rooms/ports_room.h
// STATE_DIR/ports.json (ports_file.h): written once every room serves, so that its appearance
// says the service is up and where. Last in the list, so that it runs after every other room's
// `running`. The state directory's lock removes the file when the run lets go of it.
#pragma once

#include <filesystem>
#include <utility>

#include "host/ops/ports_file.h"
#include "host/service/rooms/room.h"
#include "host/service/rooms/room_list.h"

namespace tavorin {

class PortsRoom : public Room {
  public:
    explicit PortsRoom(std::filesystem::path state_dir) : state_dir_(std::move(state_dir)) {}

    // The rooms whose sockets the file lists; before start().
    void list_ports_of(const RoomList& rooms) { rooms_ = &rooms; }

    const char* name() const override { return "ports"; }
    void running() override {
        write_ports_file(state_dir_, rooms_ ? rooms_->listening() : std::vector<ListeningPort>{});
    }

  private:
    const std::filesystem::path state_dir_;
    const RoomList* rooms_ = nullptr;
};

}  // namespace tavorin
