// A bed of DNS responders on loopback addresses (127.x.y.z, one shared UDP port), each with a
// known behaviour: answer after a delay, stay silent, answer the first query late, or answer
// with an error code. One thread serves all of them; the tests and the speed-test benchmark
// measure against it instead of real servers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

enum class TBehaviour {
    Answer,    // a valid reply with one A record after DelayMs
    Silent,    // never replies
    LateFirst, // the first query's reply (of every LatePeriod queries when set) comes after
               // LateMs, the others after DelayMs
    RCode,     // replies after DelayMs with response code RCodeValue
};

struct TResponderPlan {
    std::string Address; // 127.0.0.0/8 only
    TBehaviour Behaviour = TBehaviour::Answer;
    int DelayMs = 0;
    int LateMs = 0;
    int RCodeValue = 0;
    int LatePeriod = 0;
};

class TLoopbackBed {
public:
    // Binds every responder and starts serving. port 0: one chosen here (a free ephemeral port,
    // after a clash another one); else exactly that port (53 needs root). Throws
    // std::runtime_error when the sockets cannot be bound.
    explicit TLoopbackBed(std::vector<TResponderPlan> plans, std::uint16_t port = 0);
    ~TLoopbackBed();
    TLoopbackBed(const TLoopbackBed&) = delete;
    TLoopbackBed& operator=(const TLoopbackBed&) = delete;

    std::uint16_t Port() const { return FPort; }
    const std::vector<TResponderPlan>& Plans() const { return FPlans; }
    // Queries responder i has received so far.
    int Queries(size_t i) const;
    int TotalQueries() const;

private:
    struct TPending;
    void Serve();

    std::vector<TResponderPlan> FPlans;
    std::vector<int> FSockets;
    std::vector<std::atomic<int>> FQueries;
    std::uint16_t FPort = 0;
    int FWake[2] = {-1, -1};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// "127.0.<2 + i / 250>.<1 + i % 250>"-style addresses: count addresses starting in 127.<a>.<b>.1.
std::vector<std::string> LoopbackAddresses(int a, int b, int count);

} // namespace testbed
