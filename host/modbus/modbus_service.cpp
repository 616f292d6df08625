/*
 * Builds a register map, a process image over the module's cells and a TCP server on top of both,
 * then runs them in step with the debug session. The constructor resolves the map, checks the
 * cells and binds the port, so a fault in any of these shows before a client is served. start()
 * gives the image its session and hub, makes sure the mapped variables are traced, and only then
 * lets the server accept. Without a listen address server_ stays null, and the later members test
 * it.
 */
#include "host/modbus/modbus_service.h"

#include <chrono>

#include "host/modbus/map_file.h"
#include "host/modbus/program_map.h"
#include "host/module/installation.h"

namespace tavorin {

ModbusService::ModbusService(const ModbusOptions& options, const Catalog& catalog,
                             const Module& module)
    : options_(options) {
    if (options.listen.empty()) return;
    std::optional<std::filesystem::path> beside;
    if (!options.beside_map.empty()) {
        beside = options.beside_map;
    } else if (options.map_file.empty() && !ModbusMap::is_located(catalog)) {
        // Looked up only when the result could be used. The lookup throws if several maps lie
        // there, which must not stop a program that has a given file or located variables.
        beside = map_beside_description(description_path(module.path()), catalog);
    }
    ProgramMap chosen = choose_map(catalog, options.map_file, beside);
    map_ = std::make_unique<ModbusMap>(std::move(chosen.map));
    origin_ = std::move(chosen.origin);
    image_ = std::make_unique<ModuleImage>(module, catalog);
    for (const MapEntry& e : map_->entries()) {
        // With read_only set, a cell that takes no atomic store, such as a STRING's, is no reason
        // to refuse the program.
        if (e.writable && !options.read_only) image_->check_writable(e.variable);
    }
    ModbusServerSettings settings;
    settings.listen = options.listen;
    settings.allow = options.allow;
    if (options.unit >= 0) settings.unit = static_cast<uint8_t>(options.unit);
    settings.read_only = options.read_only;
    settings.max_clients = options.max_clients;
    settings.idle_timeout =
        std::chrono::milliseconds(static_cast<int64_t>(options.idle_timeout_s * 1000.0));
    // The server keeps references to the map and the image. server_ is declared after both in the
    // class, so it is destroyed before them.
    server_ = std::make_unique<ModbusServer>(settings, *map_, *image_);
}

ModbusService::~ModbusService() {
    stop();
}

void ModbusService::start(DebugSession& session, const SampleHub& hub, Audit* audit) {
    if (!server_) return;
    image_->attach(session, hub, audit);  // before the server's threads exist
    const std::vector<int> indices = map_->variable_indices();
    if (!subscription_) subscription_ = session.subscribe(indices);
    // So that the first request after the port opens finds every mapped value.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint64_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto sample = hub.wait_newer(seen, std::chrono::milliseconds(100));
        if (!sample) continue;
        seen = sample->seq;
        bool complete = true;
        // A sample from before the subscription took effect lacks some variables; find() is null
        // for these and the loop waits for a later one.
        for (int i : indices) complete = complete && sample->find(i) != nullptr;
        if (complete) break;
    }
    // Also reached when the deadline passes: the server then starts although some values are still
    // missing.
    server_->start();
}

void ModbusService::subscribe(DebugSession& session) {
    if (server_ && !subscription_) subscription_ = session.subscribe(map_->variable_indices());
}

void ModbusService::stop() {
    // The server object is kept, so stats() and summary() still give its figures afterwards.
    if (server_) server_->stop();
}

ModbusStats ModbusService::stats() const {
    return server_ ? server_->stats() : ModbusStats{};
}

std::string ModbusService::describe() const {
    if (!server_) return "";
    std::string text = server_->address() + ", " + std::to_string(map_->variable_indices().size()) +
                       " variables" + " from " + origin_ + ", clients from " +
                       server_->allowed_sources();
    if (options_.read_only) text += ", read only";
    if (options_.unit >= 0) text += ", unit " + std::to_string(options_.unit);
    return text;
}

std::string ModbusService::summary() const {
    const ModbusStats s = stats();
    return "Modbus requests " + std::to_string(s.requests) + ", exceptions " +
           std::to_string(s.exceptions) + ", connections " + std::to_string(s.connections) +
           ", refused " + std::to_string(s.refused) + ", dropped " + std::to_string(s.dropped) +
           ", idle closed " + std::to_string(s.idle_closed);
}

}  // namespace tavorin
