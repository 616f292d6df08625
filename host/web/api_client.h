// host/web/api_client.h
// A client of the web debugger's JSON API, for `tavorin-plc ctl`: finds the server and its
// session secret in the state directory (or logs in with the access token off loopback) and
// turns every answer that is not 200 into an exception with the server's message: BadInput
// for 400, RuntimeFailure otherwise. One thread.
#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/module/installation.h"

namespace httplib {
class Client;
}

namespace tavorin {

// Sent by ctl as its User-Agent, so that the audit trail tells its changes from the page's.
inline constexpr const char* kCtlUserAgent = "tavorin-plc-ctl";

struct ClientOptions {
    std::string url;  // empty: the running service's, from the state directory
    std::string state_dir = kBuildTreeStateDir;  // ctl: default_service_state_dir()
    std::string token_file;                      // log in with this token (a server off loopback)
    std::string ca_cert;  // trust this certificate for https (a self-signed one)
};

class ApiClient {
  public:
    explicit ApiClient(const ClientOptions& options);
    ~ApiClient();

    nlohmann::json get(const std::string& path);
    nlohmann::json post(const std::string& path, const nlohmann::json& body);
    // Reads the event stream at `path`, calling on_event(name, data) for each event until it
    // returns false or the stream ends.
    void stream(const std::string& path,
                const std::function<bool(const std::string&, const nlohmann::json&)>& on_event);

    const std::string& url() const { return url_; }

  private:
    void login(const std::string& token);
    nlohmann::json answer(const std::string& what, int status, const std::string& body) const;

    std::string url_;
    std::optional<std::string> cookie_;  // name=value
    std::unique_ptr<httplib::Client> http_;
};

}  // namespace tavorin
