#include "Wythread.h"

#include <atomic>
#include <chrono>

namespace wylib {

namespace {

std::atomic<TMainThreadExecutor*> gExecutor{nullptr};

} // namespace

TMainThreadExecutor* SetMainThreadExecutor(TMainThreadExecutor* executor) {
    return gExecutor.exchange(executor);
}

TMainThreadExecutor* MainThreadExecutor() {
    return gExecutor.load();
}

// One queued method; the waiting worker holds it too, so the executor may go away as soon as the
// last method has run.
struct TQueueExecutor::TTask {
    std::function<void()> Method;
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Done = false;
    std::exception_ptr Error;
};

TQueueExecutor::TQueueExecutor() : FMainThread(std::this_thread::get_id()) {}

bool TQueueExecutor::IsMainThread() const {
    return std::this_thread::get_id() == FMainThread;
}

void TQueueExecutor::RunOnMainThread(const std::function<void()>& method) {
    auto task = std::make_shared<TTask>();
    task->Method = method;
    {
        // Everything that touches the executor happens under its lock: once the main thread can
        // take the task, it may run it, end the run and destroy the executor.
        std::lock_guard lock(FMutex);
        FTasks.push_back(task);
        FQueued.notify_one();
        Queued();
    }
    std::unique_lock lock(task->Mutex);
    task->Finished.wait(lock, [&] { return task->Done; });
    if (task->Error)
        std::rethrow_exception(task->Error);
}

void TQueueExecutor::PostToMainThread(std::function<void()> method) {
    // Nobody waits for this task: it is freed once it has run.
    auto task = std::make_shared<TTask>();
    task->Method = std::move(method);
    std::lock_guard lock(FMutex);
    FTasks.push_back(std::move(task));
    FQueued.notify_one();
    Queued();
}

int TQueueExecutor::ProcessPending() {
    int count = 0;
    for (;;) {
        std::shared_ptr<TTask> task;
        {
            std::lock_guard lock(FMutex);
            if (FTasks.empty())
                return count;
            task = std::move(FTasks.front());
            FTasks.pop_front();
        }
        std::exception_ptr error;
        try {
            task->Method();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(task->Mutex);
            task->Error = error;
            task->Done = true;
        }
        task->Finished.notify_one();
        ++count;
    }
}

void TQueueExecutor::SyncWithQueue() {
    std::lock_guard lock(FMutex);
}

int TQueueExecutor::Pending() {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FTasks.size());
}

int TQueueExecutor::WaitAndProcess(int timeoutMs) {
    {
        std::unique_lock lock(FMutex);
        FQueued.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !FTasks.empty(); });
    }
    return ProcessPending();
}

// What the job's posted methods share with the owner: they may run after the TWorker is gone.
struct TWorker::TState {
    std::mutex Mutex;
    std::deque<std::function<void()>> Posted;
    bool Delivering = false;
    bool Abandoned = false;
    std::atomic<bool> Running{false};

    // Main thread: the posted methods in order, one at a time.
    void Deliver() {
        std::unique_lock lock(Mutex);
        if (Delivering)
            return; // the call further up the stack goes on with the rest
        while (!Abandoned && !Posted.empty()) {
            std::function<void()> method = std::move(Posted.front());
            Posted.pop_front();
            Delivering = true;
            lock.unlock();
            try {
                method();
            } catch (...) {
                lock.lock();
                Delivering = false;
                throw;
            }
            lock.lock();
            Delivering = false;
        }
    }
};

TWorker::TWorker() : FState(std::make_shared<TState>()) {}

TWorker::~TWorker() {
    Join();
}

void TWorker::Start(std::function<void()> job) {
    Join();
    FState = std::make_shared<TState>();
    FState->Running = true;
    FThread = std::thread([state = FState, job = std::move(job)] {
        try {
            job();
        } catch (...) {
        }
        state->Running = false;
    });
}

void TWorker::Post(std::function<void()> method) {
    TMainThreadExecutor* executor = MainThreadExecutor();
    if (!executor) {
        method();
        return;
    }
    {
        std::lock_guard lock(FState->Mutex);
        if (FState->Abandoned)
            return;
        FState->Posted.push_back(std::move(method));
    }
    executor->PostToMainThread([state = FState] { state->Deliver(); });
}

void TWorker::Join() {
    {
        std::lock_guard lock(FState->Mutex);
        FState->Abandoned = true;
        FState->Posted.clear();
    }
    if (FThread.joinable())
        FThread.join();
}

bool TWorker::Running() const {
    return FState->Running;
}

std::uint32_t GetTickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TThread::TThread(bool /*createSuspended*/) {}

TThread::~TThread() {
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id())
            FThread.detach();
        else
            FThread.join();
    }
}

void TThread::Resume() {
    std::lock_guard lock(FStartMutex);
    if (FStarted)
        return;
    FStarted = true;
    FThread = std::thread(&TThread::ThreadProc, this);
}

void TThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TThread::ThreadProc() {
    // Resume is still assigning FThread until it lets go of the lock.
    { std::lock_guard lock(FStartMutex); }
    try {
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
    }
    if (FreeOnTerminate) {
        FThread.detach();
        delete this;
    }
}

void TThread::Synchronize(const std::function<void()>& method) {
    TMainThreadExecutor* executor = MainThreadExecutor();
    if (!executor || executor->IsMainThread()) {
        method();
        return;
    }
    executor->RunOnMainThread(method);
}

} // namespace wylib
