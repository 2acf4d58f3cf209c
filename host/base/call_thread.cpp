#include "host/base/call_thread.h"

#include <objbase.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "host/base/call_watch.h"
#include "shared/win/handles.h"

namespace folvane {

namespace {

// The milliseconds left within `limitMs` (0 once it ran out) for a task
// started at `start`, or for the step of `steps` under way.
DWORD LimitLeft(DWORD limitMs, ULONGLONG start, CallSteps* steps) {
    if (steps) return steps->LeftOrGiveUp(limitMs);
    const ULONGLONG elapsed = MsSince(start);
    return elapsed >= limitMs ? 0 : static_cast<DWORD>(limitMs - elapsed);
}

// Waits for `done` with this thread's messages flowing, as COM's own modal
// loop would, until it is set or the wait has to end for another reason.
CallEnd WaitPumping(HANDLE done, DWORD limitMs, bool supersedable, CallSteps* steps, DWORD closeGraceMs) {
    const ULONGLONG start = ::GetTickCount64();
    ULONGLONG closeSeen = 0;
    HeldMessages held;
    // Every end but a return means the task's later calls must not start.
    const auto givenUp = [steps](CallEnd end) {
        if (steps && end != CallEnd::Returned) steps->GiveUp();
        return end;
    };
    for (;;) {
        if (::WaitForSingleObject(done, 0) == WAIT_OBJECT_0) return CallEnd::Returned;
        DWORD wait = INFINITE;
        if (CloseWaitsForThisLoad()) {
            if (closeSeen == 0) closeSeen = ::GetTickCount64();
            const ULONGLONG sinceClose = MsSince(closeSeen);
            if (sinceClose >= closeGraceMs) {
                held.Drop();
                return givenUp(CallEnd::Closing);
            }
            wait = static_cast<DWORD>(closeGraceMs - sinceClose);
        }
        if (limitMs != 0) {
            const DWORD left = LimitLeft(limitMs, start, steps);
            if (left == 0) return givenUp(CallEnd::TimedOut);
            wait = std::min(wait, left);
        }
        if (supersedable) {
            const DWORD left = SupersedeWaitLeft();
            if (left == 0) return givenUp(CallEnd::Superseded);
            wait = std::min(wait, left);
        }
        const DWORD woke = ::MsgWaitForMultipleObjectsEx(1, &done, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) return CallEnd::Returned;
        if (woke == WAIT_FAILED) return givenUp(CallEnd::Closing);
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The host's own loop must still see it and end.
                ::PostQuitMessage(static_cast<int>(message.wParam));
                held.Drop();
                return givenUp(CallEnd::Closing);
            }
            if (HeldBack(message)) {
                held.Keep(message);
                continue;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

}  // namespace

struct CallThread::Shared {
    std::mutex lock;
    std::deque<Task> tasks;  // run in order
    bool ending = false;     // end once `tasks` is empty
    UniqueHandle work{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};

    void Push(Task task) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            tasks.push_back(std::move(task));
        }
        ::SetEvent(work.get());
    }

    // Runs the tasks as they come, with the apartment's messages flowing
    // between them, until the thread is told to end.
    void Serve() {
        for (;;) {
            Task next;
            bool end = false;
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (!tasks.empty()) {
                    next = std::move(tasks.front());
                    tasks.pop_front();
                } else {
                    end = ending;
                }
            }
            if (next) {
                next();
                continue;
            }
            if (end) return;
            const HANDLE wake = work.get();
            ::MsgWaitForMultipleObjectsEx(1, &wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            MSG message{};
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
    }
};

namespace {

DWORD WINAPI CallThreadMain(void* parameter) {
    // The thread keeps the shared part alive for as long as it runs, however
    // long ago its owner gave it up.
    const std::unique_ptr<std::shared_ptr<CallThread::Shared>> handed(
        static_cast<std::shared_ptr<CallThread::Shared>*>(parameter));
    const std::shared_ptr<CallThread::Shared> shared = *handed;
    const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    shared->Serve();
    if (SUCCEEDED(apartment)) ::CoUninitialize();
    return 0;
}

}  // namespace

std::shared_ptr<CallThread> CallThread::Start() {
    auto shared = std::make_shared<Shared>();
    if (!shared->work) return nullptr;
    auto handed = std::make_unique<std::shared_ptr<Shared>>(shared);
    const HANDLE thread = ::CreateThread(nullptr, 0, &CallThreadMain, handed.get(), 0, nullptr);
    if (!thread) return nullptr;
    handed.release();  // the thread owns it now
    return std::shared_ptr<CallThread>(new CallThread(std::move(shared), thread));
}

CallThread::CallThread(std::shared_ptr<Shared> shared, HANDLE thread) : shared_(std::move(shared)), thread_(thread) {}

CallThread::~CallThread() {
    if (!stopped_) Stop({});
    // Never waited for: a thread still inside a call ends when the call does.
    ::CloseHandle(thread_);
}

CallSteps::CallSteps(const wchar_t* first) : step_(first), started_(::GetTickCount64()) {}

bool CallSteps::Begin(const wchar_t* step) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (givenUp_) return false;
    step_ = step;
    started_ = ::GetTickCount64();
    return true;
}

bool CallSteps::Live() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return !givenUp_;
}

const wchar_t* CallSteps::Current() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return step_;
}

ULONGLONG CallSteps::RunningMs() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return MsSince(started_);
}

DWORD CallSteps::LeftOrGiveUp(DWORD limitMs) {
    // Under the lock: a step that begins now is either seen here (and gets
    // its whole limit) or finds the task given up and is never made.
    const std::lock_guard<std::mutex> guard(lock_);
    const ULONGLONG elapsed = MsSince(started_);
    if (elapsed < limitMs) return static_cast<DWORD>(limitMs - elapsed);
    givenUp_ = true;
    return 0;
}

void CallSteps::GiveUp() {
    const std::lock_guard<std::mutex> guard(lock_);
    givenUp_ = true;
}

CallEnd CallThread::Run(Task task, DWORD limitMs, bool supersedable, DWORD closeGraceMs) {
    return RunSteps(std::move(task), limitMs, supersedable, nullptr, closeGraceMs);
}

CallEnd CallThread::RunSteps(Task task, DWORD limitMs, bool supersedable, const std::shared_ptr<CallSteps>& steps,
                             DWORD closeGraceMs) {
    if (stopped_) {
        if (steps) steps->GiveUp();
        return CallEnd::Closing;
    }
    const auto done = std::make_shared<UniqueHandle>(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!*done) return CallEnd::Closing;
    shared_->Push([task = std::move(task), done] {
        task();
        ::SetEvent(done->get());
    });
    return WaitPumping(done->get(), EffectiveCallLimit(limitMs), supersedable, steps.get(), closeGraceMs);
}

void CallThread::Post(Task task) {
    if (!stopped_) shared_->Push(std::move(task));
}

void CallThread::Stop(Task cleanup) {
    if (stopped_) return;
    stopped_ = true;
    std::deque<Task> dropped;
    {
        const std::lock_guard<std::mutex> guard(shared_->lock);
        dropped.swap(shared_->tasks);
        if (cleanup) shared_->tasks.push_back(std::move(cleanup));
        shared_->ending = true;
    }
    ::SetEvent(shared_->work.get());
}

}  // namespace folvane
