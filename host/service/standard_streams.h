// host/service/standard_streams.h
#pragma once
#include <cstdio>
#include <string>

namespace tavorin {

// Standard output carries the trace and nothing else. The module and anything else in the
// process that prints to standard output (the module reports its platform failures with
// printf) is sent to standard error instead; the trace goes to the original standard output
// through trace(). Main thread, before any other thread starts; restored when destroyed.
class StandardStreams {
  public:
    StandardStreams();
    ~StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;
    std::FILE* trace() const { return trace_; }

    // Collects what is printed to standard output until end_capture(), which returns it (and
    // passes it on to standard error): the module's own words on a failed start.
    void begin_capture();
    std::string end_capture();

  private:
    int saved_stdout_ = -1;
    std::FILE* trace_ = nullptr;
    int capture_read_ = -1;
};

}  // namespace tavorin
