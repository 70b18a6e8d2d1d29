// A worker that times a repeated attempt and reports the result into a record on the main
// thread. It knows nothing of DNS: the attempt is DoCalcSpending of a derived class.
#pragma once

#include "wylib/CalcSpendingItem.h"
#include "wylib/Wythread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The bound method through which a finished measurement reports, on the main thread. Set when
// not empty; BindSpending makes one of an object and its member function.
using TSpendingCallback = std::function<void(wylib::TCalcSpendingItem*)>;

template <class T> TSpendingCallback BindSpending(T* object, void (T::*method)(wylib::TCalcSpendingItem*)) {
    return [object, method](wylib::TCalcSpendingItem* item) { (object->*method)(item); };
}

// Lets the owner of the records withdraw them from running measurements, for instance when the
// window closes mid-test. Shared by the owner and its threads, so it outlives both.
class TSpendingGuard {
public:
    // Owner's thread: once this has returned, no measurement writes its record or calls back, and
    // pauses end at once. Waits at most for a record write in progress, never for an attempt.
    void Cancel();
    bool Cancelled() const { return FCancelled.load(std::memory_order_acquire); }

    // Worker: runs write unless cancelled; false when cancelled.
    bool Write(const std::function<void()>& write);
    // Worker: waits ms milliseconds, or less when cancelled; false when cancelled.
    bool Pause(int ms);

private:
    std::atomic<bool> FCancelled{false};
    std::mutex FMutex;
    std::condition_variable FWake;
};

class TCalcSpendingThread : public wylib::TThread {
public:
    TCalcSpendingThread(bool createSuspended, wylib::TCalcSpendingItem* item, TSpendingCallback callback,
                        std::int32_t timeOut, std::int32_t testCount);
    ~TCalcSpendingThread() override;

    // Before Resume: the guard through which the record's owner can withdraw it.
    void SetGuard(std::shared_ptr<TSpendingGuard> guard) { FGuard = std::move(guard); }

    // Measurement threads that exist right now (constructed and not yet destroyed).
    static int LiveCount() { return FLiveCount.load(); }

protected:
    void Execute() override;
    // One timed attempt: true with elapsedUs (microseconds) set when answered, false (elapsedUs
    // untouched) when not. Must not throw.
    virtual bool DoCalcSpending(std::int64_t& elapsedUs) = 0;
    // Before the first attempt: room for a set-up the attempts share (a connection), written
    // through WriteItem. False when it failed, so no attempt can be answered: the measurement
    // makes none, skips the pauses and ends in tsNoResponse with every attempt failed. Must not
    // throw.
    virtual bool DoBeforeAttempts() { return true; }
    // After the last attempt and its pause, before the result is written: room for one more
    // exchange of a derived class, which writes what it found through WriteItem. answered is the
    // number of answered attempts. Must not throw.
    virtual void DoAfterAttempts(std::int32_t /*answered*/) {}

    // Runs write on the record unless its owner has withdrawn it; false when withdrawn.
    bool WriteItem(const std::function<void()>& write);
    // From DoCalcSpending, for an unanswered attempt that could not even be sent because this
    // machine has no way to the server: no later attempt would fare otherwise, so the measurement
    // makes none, skips the pauses and ends in tsNoResponse with the record's NoRoute set.
    void SettleUnreachable() { FUnreachable = true; }

    wylib::TCalcSpendingItem* FItem;
    TSpendingCallback FCallback;
    std::int32_t FTestCount;
    std::int32_t FTimeOut;

private:
    std::shared_ptr<TSpendingGuard> FGuard;
    bool FUnreachable = false;
    static std::atomic<int> FLiveCount;
};
