// Small HTTP helpers for the web debugger's tests: one request with chosen headers, and a
// stream reader that collects Server-Sent Events on a thread of its own.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/service_process.h"

namespace web_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_kit::Finished;
using test_kit::run_to_end;
using test_kit::Scratch;
using Service = test_kit::WebService;

// Builds test HTTP requests and turns their results into plain values. The one-shot helpers each
// make a client, send one request and copy the result into a Reply, so a failed request reads as
// status 0 with an empty body. StreamReader instead keeps one GET open on its own thread, cuts the
// incoming bytes into events and stores them under a mutex. Tests poll that store through wait_for
// or take copies of it.
struct Reply {
    int status = 0;  // 0: no answer
    std::string body;
    httplib::Headers headers;
    json j() const { return json::parse(body, nullptr, false); }
    std::string error() const {
        const json e = j();
        return e.is_object() && e.contains("error") ? e["error"].get<std::string>() : "";
    }
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Timeouts are in seconds. The read timeout also applies to StreamReader, whose stream ends if the
// service stays silent that long.
inline std::unique_ptr<httplib::Client> client(const std::string& url,
                                               const std::string& ca_cert = "") {
    auto c = std::make_unique<httplib::Client>(url);
    c->set_connection_timeout(10);
    c->set_read_timeout(30);
    if (!ca_cert.empty()) c->set_ca_cert_path(ca_cert);
    return c;
}

inline Reply to_reply(const httplib::Result& r) {
    Reply reply;
    if (r) {
        reply.status = r->status;
        reply.body = r->body;
        reply.headers = r->headers;
    }
    return reply;
}

inline Reply get(const std::string& url, const std::string& path, httplib::Headers headers = {},
                 const std::string& ca = "") {
    return to_reply(client(url, ca)->Get(path, headers));
}

inline Reply post(const std::string& url, const std::string& path, const std::string& body,
                  httplib::Headers headers = {}, const std::string& type = "application/json",
                  const std::string& ca = "") {
    return to_reply(client(url, ca)->Post(path, headers, body, type));
}

// Reads /api/stream... until stopped; keeps every event.
class StreamReader {
  public:
    struct Event {
        std::string name;
        json data;
    };

    // The lambda copies url, path and headers because the thread can outlive the caller's
    // arguments.
    StreamReader(const std::string& url, const std::string& path, httplib::Headers headers = {})
        : thread_([this, url, path, headers] {
              auto c = client(url);
              std::string buffer;
              auto r = c->Get(
                  path, headers,
                  [this](const httplib::Response& res) {
                      std::lock_guard lock(mutex_);
                      status_ = res.status;
                      return true;
                  },
                  [this, &buffer](const char* data, std::size_t size) {
                      buffer.append(data, size);
                      // Chunks need not match events, so the tail waits in buffer. After "data:
                      // 1\n" and then "\ndata: 2", the blank line is found at 7, "data: 1" is
                      // parsed, 9 characters are erased and "data: 2" remains.
                      for (auto end = buffer.find("\n\n"); end != std::string::npos;
                           end = buffer.find("\n\n")) {
                          parse(buffer.substr(0, end));
                          buffer.erase(0, end + 2);
                      }
                      return !stop_.load();
                  });
              std::lock_guard lock(mutex_);
              if (status_ != 200) body_ = buffer;
              finished_ = true;
          }) {}
    ~StreamReader() {
        // The flag is looked at only when a chunk arrives, so the join lasts until the next chunk,
        // the end of the stream or a timeout.
        stop_ = true;
        thread_.join();
    }

    // Waits until `pred(events)` holds.
    template <class P>
    bool wait_for(P pred, std::chrono::milliseconds deadline = 30s) {
        return eventually(
            [&] {
                // pred runs with the mutex held, so it must not call events(), samples(), status()
                // or finished(), which would lock it again.
                std::lock_guard lock(mutex_);
                return pred(events_);
            },
            deadline);
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<json> samples() {
        std::vector<json> out;
        for (const auto& e : events())
            if (e.name == "sample") out.push_back(e.data);
        return out;
    }
    int status() {
        std::lock_guard lock(mutex_);
        return status_;
    }
    bool finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

  private:
    void parse(const std::string& block) {
        Event e{"message", nullptr};
        std::string data;
        std::size_t pos = 0;
        while (pos < block.size()) {
            // The last line of a block has no newline; find then gives npos and min turns it into
            // the block's end.
            const auto eol = std::min(block.find('\n', pos), block.size());
            const std::string line = block.substr(pos, eol - pos);
            pos = eol + 1;
            if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
            if (line.rfind("data: ", 0) == 0) data += line.substr(6);
        }
        // A block without data is dropped, while data that is not valid JSON is still stored, as a
        // discarded value.
        if (data.empty()) return;
        e.data = json::parse(data, nullptr, false);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }

    std::mutex mutex_;
    std::vector<Event> events_;
    int status_ = 0;
    std::string body_;
    bool finished_ = false;
    std::atomic<bool> stop_{false};
    // Declared last so that the mutex, flags and event list exist before the thread starts using
    // them.
    std::thread thread_;
};

}  // namespace web_test
