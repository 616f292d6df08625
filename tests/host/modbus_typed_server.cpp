// A Modbus server over a program described in a file, for the stock-client tests: the map comes
// from the program's located variables, the values from NAME=VALUE arguments (IEC text) and
// the clients' writes. Prints "port N" once it serves; runs until standard input closes.
//
//   modbus_typed_server DESCRIPTION NAME=VALUE...
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "host/errors.h"
#include "host/modbus/modbus_map.h"
#include "host/modbus/modbus_server.h"
#include "host/modbus/process_image.h"
#include "host/module/catalog.h"
#include "host/module/iec_value.h"

namespace {

using namespace tavorin;

class MemoryImage : public ProcessImage {
  public:
    explicit MemoryImage(std::size_t) {}
    std::shared_ptr<const CycleValues> latest() const override {
        std::lock_guard lock(mutex_);
        return std::make_shared<const CycleValues>(
            DecodedSample::of(1, 1, {values_.begin(), values_.end()}));
    }
    bool forced(const Variable&) const override { return false; }
    WriteResult write(const Variable& v, const Value& value) override {
        std::lock_guard lock(mutex_);
        values_[v.index] = value;
        return WriteResult::stored;
    }

  private:
    mutable std::mutex mutex_;
    std::map<int, Value> values_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DESCRIPTION NAME=VALUE...\n", argv[0]);
        return 2;
    }
    try {
        const Catalog catalog = Catalog::load(argv[1]);
        const ModbusMap map = ModbusMap::from_locations(catalog);
        MemoryImage image(catalog.variables().size());
        // Every mapped variable has a value (0 of its type) unless one is given.
        for (int index : map.variable_indices()) {
            const Variable& v = catalog.at(index);
            image.write(v, v.type == IecType::BOOL ? Value{false}
                           : is_real(v.type)       ? Value{0.0}
                           : is_time_like(v.type)  ? Value{IecTime{0, 0}}
                                                   : check_value(v, Value{int64_t{0}}));
        }
        for (int i = 2; i < argc; ++i) {
            const std::string assignment = argv[i];
            const auto eq = assignment.find('=');
            const Variable& v = catalog.resolve(assignment.substr(0, eq));
            image.write(v, parse_value(v, assignment.substr(eq + 1)));
        }
        ModbusServerSettings settings;
        settings.listen = "127.0.0.1:0";
        ModbusServer server(settings, map, image);
        server.start();
        std::printf("port %u\n", server.port());
        std::fflush(stdout);
        for (std::string line; std::getline(std::cin, line);) {
            // "get NAME" prints the value the clients' writes left.
            if (line.rfind("get ", 0) == 0) {
                const Variable& v = catalog.resolve(line.substr(4));
                // Held while it is read: a client's write replaces the image meanwhile.
                const std::shared_ptr<const CycleValues> values = image.latest();
                const Value* value = values->find(v.index);
                std::printf("%s\n", value ? format_value(v, *value).c_str() : "-");
                std::fflush(stdout);
            }
        }
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modbus_typed_server: %s\n", e.what());
        return 1;
    }
    return 0;
}
