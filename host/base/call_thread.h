// Calls into another process that may never return. Each runs on a thread of
// its own (a single-threaded apartment that holds the proxies) while the STA
// thread, which owns the windows and the channel, only waits on it with its
// messages flowing, and gives the call up when it overruns. Nothing here
// cancels a call: a given-up call keeps its thread until it returns, and
// then the thread cleans up and ends by itself.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>

namespace folvane {

// How a wait for a call on a CallThread ended.
enum class CallEnd {
    Returned,    // the call came back in time
    TimedOut,    // it overran its limit
    Superseded,  // a newer LOAD waited SupersedeMs behind it
    Closing,     // the host is ending
};

// The calls of one task that makes several in a row (the steps of showing a
// file): each gets the whole limit from its own start, as a task of its own
// would, and once the wait has given the task up no further call starts.
// Shared by the waiting thread and the call thread.
class CallSteps {
public:
    explicit CallSteps(const wchar_t* first);
    CallSteps(const CallSteps&) = delete;
    CallSteps& operator=(const CallSteps&) = delete;

    // On the call thread, before each call: false once the task was given
    // up, and then the call must not be made.
    bool Begin(const wchar_t* step);

    // False once the task was given up: what it does then is no longer
    // the load's (a late answer is not logged as its result).
    bool Live() const;

    // The step under way (a literal), and how long it has run.
    const wchar_t* Current() const;
    ULONGLONG RunningMs() const;

    // On the waiting thread: the milliseconds the step under way has left
    // within `limitMs`; 0 when it overran, and the task is given up then.
    DWORD LeftOrGiveUp(DWORD limitMs);
    void GiveUp();

private:
    mutable std::mutex lock_;
    const wchar_t* step_;
    ULONGLONG started_;
    bool givenUp_ = false;
};

class CallThread {
public:
    using Task = std::function<void()>;

    // Starts a thread with its own single-threaded apartment; null when it
    // could not be started.
    static std::shared_ptr<CallThread> Start();

    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;
    ~CallThread();

    // Runs `task` on the thread and waits for it, dispatching this thread's
    // messages meanwhile, at most `limitMs` (0: no limit). A supersedable wait
    // also ends once a newer LOAD has waited SupersedeMs. Whatever `task`
    // touches must be its own (captured by value or shared): after any end
    // but Returned it may still run later. Once given up the thread runs no
    // task any more and Run answers Closing at once. A CLOSE that arrives
    // during the wait ends it (Closing) once `closeGraceMs` have passed
    // since, within the limit: at once by default.
    CallEnd Run(Task task, DWORD limitMs, bool supersedable, DWORD closeGraceMs = 0);
    // The same for a task of several calls, each limited from its own start
    // (`steps` marks them); whatever ends the wait early gives `steps` up.
    CallEnd RunSteps(Task task, DWORD limitMs, bool supersedable, const std::shared_ptr<CallSteps>& steps,
                     DWORD closeGraceMs = 0);

    // Queues `task` without waiting for it (nothing once stopped).
    void Post(Task task);

    // No task is taken any more: the one running now (if any) is left to
    // return whenever it does, then `cleanup` runs on the thread and the
    // thread ends. Both the way to give a thread up and to end an idle one.
    void Stop(Task cleanup);

    bool stopped() const { return stopped_; }

    // The part the thread keeps for as long as it runs.
    struct Shared;

private:
    explicit CallThread(std::shared_ptr<Shared> shared, HANDLE thread);

    std::shared_ptr<Shared> shared_;
    HANDLE thread_ = nullptr;
    bool stopped_ = false;
};

}  // namespace folvane
