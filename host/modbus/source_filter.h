// host/modbus/source_filter.h
// Which peers may talk Modbus to the PLC. Modbus has no login, so by default only this machine
// (127.0.0.0/8 and ::1) may connect; a list of addresses replaces that default. Immutable once
// built: any thread.
#pragma once
#include <sys/socket.h>

#include <array>
#include <string>
#include <vector>

namespace tavorin {

class SourceFilter {
  public:
    // Empty: loopback only. Else exactly the addresses named (IPv4 or IPv6 literals); throws
    // BadInput naming an entry that is not an address.
    explicit SourceFilter(const std::vector<std::string>& allowed);

    // An IPv4 peer reached over an IPv6 socket (::ffff:a.b.c.d) counts as its IPv4 address.
    bool allows(const sockaddr* peer, socklen_t length) const;
    // "loopback" or the list, for the banner.
    std::string describe() const;

  private:
    // IPv6 form of every allowed address (IPv4 as ::ffff:a.b.c.d).
    std::vector<std::array<unsigned char, 16>> allowed_;
    std::vector<std::string> names_;
};

}  // namespace tavorin
