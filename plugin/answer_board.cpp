#include "plugin/answer_board.h"

#include <climits>

namespace folvane {

std::uint32_t AnswerBoard::Expect() {
    auto slot = std::make_shared<Slot>();
    slot->answered.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!slot->answered) return 0;
    const std::lock_guard<std::mutex> hold(mutex_);
    // Numbers stay within what the channel carries (1 to INT32_MAX).
    last_ = last_ >= static_cast<std::uint32_t>(INT32_MAX) ? 1 : last_ + 1;
    waiting_[last_] = std::move(slot);
    return last_;
}

void AnswerBoard::Post(std::uint32_t number, bool done) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto it = waiting_.find(number);
    if (it == waiting_.end()) return;
    it->second->done = done;
    ::SetEvent(it->second->answered.get());
}

bool AnswerBoard::Await(std::uint32_t number, DWORD timeoutMs) {
    std::shared_ptr<Slot> slot;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        const auto it = waiting_.find(number);
        if (it == waiting_.end()) return false;
        slot = it->second;
    }
    const bool answered = WaitDispatchingSentMessages(slot->answered.get(), timeoutMs);
    const std::lock_guard<std::mutex> hold(mutex_);
    waiting_.erase(number);
    return answered && slot->done;
}

void AnswerBoard::Withdraw(std::uint32_t number) {
    const std::lock_guard<std::mutex> hold(mutex_);
    waiting_.erase(number);
}

bool WaitDispatchingSentMessages(HANDLE object, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD remaining = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD wait = ::MsgWaitForMultipleObjectsEx(1, &object, remaining, QS_SENDMESSAGE, 0);
        if (wait == WAIT_OBJECT_0) return true;
        if (wait != WAIT_OBJECT_0 + 1) return false;
        MSG message{};
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

}  // namespace folvane
