// host/web/api.h
// The JSON API's answers, apart from HTTP: each takes the parsed request and returns the JSON
// to send, or throws BadInput (answered 400 with its text and the code bad-input). A refused
// request changes nothing in the PLC: names and values are resolved and checked before the
// debug session is asked.
// Any server thread; force/release/write wait at most for the tick thread's current sample.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "host/audit/audit_record.h"
#include "host/web/service_view.h"
#include "host/web/variable_query.h"

namespace tavorin {

struct ServerFigures {
    double samples_per_second = 0;
    int stream_clients = 0;
    int max_clients = 0;
    int64_t started_ms = 0;  // wall time of this start: a client sees a restart by it
};

class Api {
  public:
    explicit Api(const ServiceView& service) : s_(service) {}

    nlohmann::json status(const ServerFigures& figures) const;
    // GET /metrics: Prometheus text exposition.
    std::string metrics(const ServerFigures& figures) const;
    // The variables that pass `query` (all of them by default), a page of them when it has
    // an offset or limit, with "total" (how many pass) and "offset".
    nlohmann::json variables(const VariableQuery& query = {}) const;
    // `origin`: who asks, for the audit trail (one record per variable changed).
    nlohmann::json force(const nlohmann::json& body, const AuditOrigin& origin) const;
    // {"name", "value"} -> {"written": PATH, "value": IEC text}: a one-shot write, never a
    // force (see DebugSession::write); a forced variable is refused.
    nlohmann::json write(const nlohmann::json& body, const AuditOrigin& origin) const;
    // {"name"} or {"all": true} -> {"released": [PATH...]}; a named variable that was not
    // forced is answered {"released": [], "not_forced": [PATH]}, so that a client can say so.
    nlohmann::json release(const nlohmann::json& body, const AuditOrigin& origin) const;
    // level: a name (critical ... debug) or 0..3, empty for all; since: a sequence number.
    nlohmann::json log(const std::string& level, const std::string& since) const;
    // The audit records numbered `since` and later (at most 1000), and "next": the number to
    // pass as `since` next time (one past the last record sent).
    nlohmann::json audit(const std::string& since) const;

    // The body of a state-changing request as JSON; BadInput when it is not an object.
    static nlohmann::json parse_body(const std::string& body);

  private:
    const ServiceView& s_;
};

}  // namespace tavorin
