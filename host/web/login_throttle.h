// host/web/login_throttle.h
// Slows down guessing of the access token, per address and per network (the /24 of an IPv4
// address, the /64 of an IPv6 one), never for everyone at once: an outsider cannot lock the
// operator out from elsewhere. After each wrong token from an address, that address may try
// again only after a delay that doubles with each failure (1 s, 2 s, 4 s ... up to a minute);
// a network gets a few failures free and then the same delays, so that many addresses of
// one network get no more tries than one. A try inside a delay is refused without looking
// at the token, and each try is decided and counted under one lock, so that tries sent at
// once are counted one after the other. Any thread.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tavorin {

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    struct Verdict {
        bool tried = false;                 // false: refused without looking (wait says how long)
        bool correct = false;               // the token was right
        std::chrono::milliseconds wait{0};  // before the next try may be made
    };
    // One try from `address`: `check` is called only when neither the address nor its
    // network must wait.
    Verdict attempt(const std::string& address, Clock::time_point now,
                    const std::function<bool()>& check);

    static std::chrono::milliseconds delay_after(unsigned failures);
    // "10.1.2.0/24", "2001:db8:1:2::/64"; the address itself when it is not one.
    static std::string network_of(const std::string& address);
    // Failures a network has before its delays begin.
    static constexpr unsigned kFreePerNetwork = 4;

  private:
    struct Record {
        unsigned failures = 0;
        Clock::time_point retry_at;
    };
    void forget_old(Clock::time_point now);
    std::chrono::milliseconds waiting(const std::string& key, Clock::time_point now) const;

    std::mutex mutex_;
    std::map<std::string, Record> records_;  // addresses and networks (with a '/')
};

}  // namespace tavorin

namespace tavorin {

// The one-time login links of `tavorin-plc login-url`: each nonce logs one browser in, once,
// within a minute of being made. At most a few are outstanding; the oldest goes first. Any
// thread.
class LoginNonces {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLifetime{60};

    std::string make(Clock::time_point now);
    // True once for a nonce made less than kLifetime ago; it is gone afterwards.
    bool take(const std::string& nonce, Clock::time_point now);

  private:
    static constexpr std::size_t kMost = 16;
    std::mutex mutex_;
    std::map<std::string, Clock::time_point> expiry_;
};

}  // namespace tavorin
