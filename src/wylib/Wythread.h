// A worker thread in the style of the component framework's thread class (suspended creation,
// Resume, Execute, FreeOnTerminate, Synchronize), and the main-thread executor behind
// Synchronize that each front end installs: the window its Qt one, the CLI a queue it drains.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace wylib {

// Runs callables on the program's main thread on behalf of workers.
class TMainThreadExecutor {
public:
    virtual ~TMainThreadExecutor() = default;
    // Called on a worker: runs method on the main thread and returns once it has returned. An
    // exception thrown by method is rethrown here, on the worker.
    virtual void RunOnMainThread(const std::function<void()>& method) = 0;
    // Called on any thread: method runs later on the main thread, and the caller goes on at once.
    // An exception thrown by method is dropped.
    virtual void PostToMainThread(std::function<void()> method) = 0;
    // True on the thread that RunOnMainThread runs its methods on.
    virtual bool IsMainThread() const = 0;
};

// Installs the executor Synchronize uses (null: none) and returns the previous one. The executor
// must outlive every worker that may still call Synchronize.
TMainThreadExecutor* SetMainThreadExecutor(TMainThreadExecutor* executor);
TMainThreadExecutor* MainThreadExecutor();

// The executor of a program without an event loop of its own: workers queue their methods and
// wait; the main thread runs them in ProcessPending or WaitAndProcess.
class TQueueExecutor : public TMainThreadExecutor {
public:
    // The constructing thread is the main thread.
    TQueueExecutor();
    void RunOnMainThread(const std::function<void()>& method) override;
    void PostToMainThread(std::function<void()> method) override;
    bool IsMainThread() const override;

    // Main thread: runs every queued method; returns how many ran.
    int ProcessPending();
    // Main thread: waits up to timeoutMs for a method to be queued (returns at once when one is),
    // then runs the queued ones. Returns how many ran.
    int WaitAndProcess(int timeoutMs);
    // Methods queued and not yet taken by the main thread.
    int Pending();

protected:
    // Called on the worker, under the executor's lock, once it has queued a method: a front end
    // with an event loop wakes its main thread here.
    virtual void Queued() {}
    // Takes and drops the executor's lock. A front end whose wake-up travels through a channel the
    // thread sanitizer cannot see (Qt's posted events) calls it before it touches what the worker
    // handed over, so that hand-over is ordered by a lock the sanitizer does see.
    void SyncWithQueue();

private:
    struct TTask;
    std::thread::id FMainThread;
    std::mutex FMutex;
    std::condition_variable FQueued;
    std::deque<std::shared_ptr<TTask>> FTasks;
};

// A job on a thread its owner keeps and ends (Join, or the destructor). The job reports to the
// main thread with Post, which never waits for the main thread, so the owner may wait for the job
// at any moment without the two waiting for each other.
class TWorker {
public:
    TWorker();
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;
    // Join.
    ~TWorker();

    // Starts job on a new thread; a job started before is joined first.
    void Start(std::function<void()> job);
    // Called by the job: method runs on the main thread through the installed executor, after
    // the methods posted before it and never inside one of them (one that opens a modal box holds
    // back the next until it returns); not at all once the owner has joined. Without an executor
    // it runs here and now.
    void Post(std::function<void()> method);
    // Waits until the job has ended; what it posted and has not run yet is dropped. Not from the
    // job itself.
    void Join();
    // True from Start until the job has returned.
    bool Running() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
    std::thread FThread;
};

// Milliseconds since an arbitrary start, wrapping at 32 bits like the system tick count.
std::uint32_t GetTickCount();

// Microseconds since an arbitrary start, from the system's monotonic high-resolution counter:
// the clock of one timed attempt, fine enough that servers a fraction of a millisecond apart
// rank in their true order. One platform file implements it (Wythread_linux.cpp, Wythread_win.cpp).
std::int64_t MicroTicks();

class TThread {
public:
    // A thread created suspended starts at Resume. C++ cannot run the overridden Execute before
    // the most derived constructor has finished, so an unsuspended one starts there too: the
    // creator calls Resume right after construction.
    explicit TThread(bool createSuspended);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Waits for the body when the thread runs and the caller is another thread; a thread that
    // frees itself is never deleted by anyone else.
    virtual ~TThread();

    // Starts the body on a new thread; does nothing when it already started.
    void Resume();
    bool Suspended() const { return !FStarted; }

    // Waits until the body has ended. Not for threads that free themselves.
    void WaitFor();

    // Set it (usually from Execute) and the object deletes itself on its own thread once the body
    // and DoTerminate have returned.
    bool FreeOnTerminate = false;

    // The exception that escaped Execute, if any.
    std::exception_ptr FatalException() const { return FFatalException; }

protected:
    virtual void DoTerminate() {}
    virtual void Execute() = 0;

    // Runs method on the main thread through the installed executor and blocks until it has
    // returned; runs it directly when called on the main thread or when no executor is installed.
    void Synchronize(const std::function<void()>& method);

private:
    void ThreadProc();

    bool FStarted = false;
    std::mutex FStartMutex; // held by Resume until FThread is assigned
    std::thread FThread;
    std::exception_ptr FFatalException;
};

} // namespace wylib
