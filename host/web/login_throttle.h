// host/web/login_throttle.h
// Slows down guessing of the access token: after each wrong token from one address, that
// address may try again only after a delay that doubles with each failure (1 s, 2 s, 4 s ...
// up to a minute). Attempts inside the delay are refused without looking at the token, so a
// guesser gets one try per delay however many connections it opens. Any thread.
#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace tavorin {

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    // How long `address` must still wait; zero when it may try now.
    std::chrono::milliseconds wait_for(const std::string& address, Clock::time_point now);
    // Records a wrong token; returns the delay before the next try.
    std::chrono::milliseconds failed(const std::string& address, Clock::time_point now);
    void succeeded(const std::string& address);

    static std::chrono::milliseconds delay_after(unsigned failures);

  private:
    struct Record {
        unsigned failures = 0;
        Clock::time_point retry_at;
    };
    void forget_old(Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

}  // namespace tavorin
