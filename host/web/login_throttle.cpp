/*
 * Paces login attempts with failure records for addresses and networks in one map, and hands out
 * one-time nonces that expire. attempt() looks up both waits, runs the caller's check and updates
 * the records without releasing its mutex in between. The nonces have a map and a mutex of their
 * own: make() clears out expired entries and caps the rest, and take() removes the entry it finds
 * whether or not it is still fresh.
 */
#include "host/web/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>

#include "host/web/secrets.h"

namespace tavorin {

using namespace std::chrono;

namespace {
constexpr milliseconds kFirstDelay{1000};
constexpr milliseconds kLongestDelay{60000};
// A record this long past its delay is dropped, so the map stays small.
constexpr minutes kForgetAfter{15};
constexpr std::size_t kTidyAbove = 1024;
}  // namespace

milliseconds LoginThrottle::delay_after(unsigned failures) {
    if (failures == 0) return milliseconds(0);
    // The cap keeps the shift within the width of an unsigned however many failures there are. The
    // clamp takes over long before: 7 failures give 64 s, cut to 60 s.
    const unsigned doublings = std::min(failures - 1, 16u);
    return std::min(kFirstDelay * (1u << doublings), kLongestDelay);
}

std::string LoginThrottle::network_of(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        v4.s_addr = htonl(ntohl(v4.s_addr) & 0xFFFFFF00u);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return std::string(text) + "/24";
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
        inet_ntop(AF_INET6, &v6, text, sizeof text);
        return std::string(text) + "/64";
    }
    // Text that is no address is its own network; attempt() sees the two are equal and counts a
    // failure once.
    return address;
}

milliseconds LoginThrottle::waiting(const std::string& key, Clock::time_point now) const {
    const auto it = records_.find(key);
    if (it == records_.end() || it->second.retry_at <= now) return milliseconds(0);
    // Rounded up: a remaining 0.4 ms must not become 0, which attempt() takes as leave to try.
    return ceil<milliseconds>(it->second.retry_at - now);
}

LoginThrottle::Verdict LoginThrottle::attempt(const std::string& address, Clock::time_point now,
                                              const std::function<bool()>& check) {
    const std::string network = network_of(address);
    std::lock_guard lock(mutex_);
    Verdict v;
    v.wait = std::max(waiting(address, now),
                      network == address ? milliseconds(0) : waiting(network, now));
    if (v.wait.count() > 0) return v;
    v.tried = true;
    // Runs with mutex_ held, so the check must not call attempt() on this object again.
    v.correct = check();
    if (v.correct) {
        // The network's record stays, so one right login does not wipe out the failures counted
        // for its neighbours.
        records_.erase(address);
        return v;
    }
    if (records_.size() > kTidyAbove) forget_old(now);
    Record& a = records_[address];
    a.failures += 1;
    a.retry_at = now + delay_after(a.failures);
    v.wait = delay_after(a.failures);
    if (network != address) {
        Record& n = records_[network];
        n.failures += 1;
        // The first 4 failures of a network give no delay; the fifth gives 1 s and the sixth 2 s.
        const milliseconds d =
            delay_after(n.failures > kFreePerNetwork ? n.failures - kFreePerNetwork : 0);
        n.retry_at = now + d;
        v.wait = std::max(v.wait, d);
    }
    return v;
}

void LoginThrottle::forget_old(Clock::time_point now) {
    std::erase_if(records_,
                  [&](const auto& kv) { return kv.second.retry_at + kForgetAfter < now; });
}

}  // namespace tavorin

namespace tavorin {

std::string LoginNonces::make(Clock::time_point now) {
    std::string nonce = random_hex(16);
    std::lock_guard lock(mutex_);
    std::erase_if(expiry_, [&](const auto& kv) { return kv.second <= now; });
    // Makes room before the insert, so the map holds at most kMost entries. All live equally long,
    // so the earliest expiry is the oldest nonce.
    while (expiry_.size() >= kMost) {
        auto oldest =
            std::min_element(expiry_.begin(), expiry_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        expiry_.erase(oldest);
    }
    expiry_[nonce] = now + kLifetime;
    return nonce;
}

bool LoginNonces::take(const std::string& nonce, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = expiry_.find(nonce);
    if (it == expiry_.end()) return false;
    const bool fresh = it->second > now;
    expiry_.erase(it);
    return fresh;
}

}  // namespace tavorin
