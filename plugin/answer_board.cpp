/*
 * Matches answers to waiting threads by number. Expect opens a slot with an event, Post fills it
 * and signals, and Await or Withdraw removes it. The mutex guards the map, the counter and each
 * slot's result.
 */
#include "plugin/answer_board.h"

#include "plugin/host_launcher.h"

#include <climits>

namespace folvane {

std::uint32_t AnswerBoard::Expect() {
    auto slot = std::make_shared<Slot>();
    // Manual reset and unsignalled: an answer posted before Await begins stays visible to it.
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
        // This share keeps the event alive during the wait, which runs without the lock so that
        // Post can get in.
        slot = it->second;
    }
    const HANDLE answeredEvent = slot->answered.get();
    const bool answered = WaitDispatchingSentMessages(&answeredEvent, 1, timeoutMs) == 0;
    const std::lock_guard<std::mutex> hold(mutex_);
    waiting_.erase(number);
    return answered && slot->done;
}

void AnswerBoard::Withdraw(std::uint32_t number) {
    const std::lock_guard<std::mutex> hold(mutex_);
    waiting_.erase(number);
}

}  // namespace folvane
