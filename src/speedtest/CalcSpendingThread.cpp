#include "CalcSpendingThread.h"

#include <chrono>
#include <utility>
#include <thread>
#include <vector>

std::atomic<int> TCalcSpendingThread::FLiveCount{0};

void TSpendingGuard::Cancel() {
    {
        std::lock_guard lock(FMutex);
        FCancelled.store(true, std::memory_order_release);
    }
    FWake.notify_all();
}

bool TSpendingGuard::Write(const std::function<void()>& write) {
    std::lock_guard lock(FMutex);
    if (FCancelled.load(std::memory_order_relaxed))
        return false;
    write();
    return true;
}

bool TSpendingGuard::Pause(int ms) {
    std::unique_lock lock(FMutex);
    return !FWake.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return FCancelled.load(std::memory_order_relaxed); });
}

TCalcSpendingThread::TCalcSpendingThread(bool createSuspended, wylib::TCalcSpendingItem* item,
                                         TSpendingCallback callback, std::int32_t timeOut, std::int32_t testCount)
    : TThread(createSuspended), FItem(item), FCallback(std::move(callback)), FTestCount(testCount), FTimeOut(timeOut) {
    ++FLiveCount;
}

TCalcSpendingThread::~TCalcSpendingThread() {
    --FLiveCount;
}

bool TCalcSpendingThread::WriteItem(const std::function<void()>& write) {
    if (!FGuard) {
        write();
        return true;
    }
    return FGuard->Write(write);
}

void TCalcSpendingThread::Execute() {
    FreeOnTerminate = true;
    std::int32_t failCount = FTestCount;
    // Kept in microseconds and summed at that precision; only the mean becomes milliseconds.
    std::vector<std::int64_t> times;
    std::int64_t sum = 0;
    bool live = WriteItem([&] {
        FItem->FailCount = failCount;
        FItem->NoRoute = false;
    });
    const bool ready = live && DoBeforeAttempts();
    for (std::int32_t i = 0; live && ready && i < FTestCount; ++i) {
        std::int64_t elapsedUs = 0;
        if (DoCalcSpending(elapsedUs)) {
            times.push_back(elapsedUs);
            sum += elapsedUs;
            --failCount;
            live = WriteItem([&] { FItem->FailCount = failCount; });
        }
        // The pause follows every attempt, the last one included, to keep attempts to one server
        // apart; a withdrawn measurement stops waiting at once, and one that cannot reach its
        // server has nothing to keep apart.
        if (!live || FUnreachable)
            break;
        if (FGuard)
            live = FGuard->Pause(100);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!live)
        return;
    DoAfterAttempts(FTestCount - failCount);
    live = WriteItem([&] {
        FItem->TimesUs = std::move(times);
        FItem->NoRoute = FUnreachable && failCount == FTestCount;
        if (failCount == FTestCount) {
            wylib::StoreState(*FItem, wylib::tsNoResponse);
        } else {
            FItem->AvgTime = static_cast<double>(sum) / 1000.0 / static_cast<double>(FTestCount - failCount);
            wylib::StoreState(*FItem, wylib::tsDone);
        }
    });
    if (!live)
        return;
    Synchronize([this] {
        // Runs on the main thread, as does Cancel, so the owner cannot withdraw the record midway.
        if (FGuard && FGuard->Cancelled())
            return;
        if (FCallback)
            FCallback(FItem);
    });
}
