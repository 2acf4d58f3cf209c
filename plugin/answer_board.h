// Where the reply drain thread leaves the host's answers to view requests for
// the threads that wait for them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shared/win/handles.h"

namespace folvane {

class AnswerBoard {
public:
    // A new request number, awaited from now on; 0 when no event could be made.
    std::uint32_t Expect();
    // An answer the host sent; one nobody waits for (late, or never asked) is dropped.
    void Post(std::uint32_t number, bool done);
    // Waits at most `timeoutMs` for the answer to `number`, letting messages sent to
    // this thread through; true only when the host answered that it was done. The
    // number is not awaited afterwards either way.
    bool Await(std::uint32_t number, DWORD timeoutMs);
    // Stops awaiting `number` without waiting (the request could not be sent).
    void Withdraw(std::uint32_t number);

private:
    struct Slot {
        UniqueHandle answered;
        bool done = false;
    };

    std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<Slot>> waiting_;
    std::uint32_t last_ = 0;
};

}  // namespace folvane
