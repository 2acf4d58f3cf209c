/*
 * Keeps running totals of what operator new and delete report, and on request logs them beside
 * figures from walking the C runtime's heap and the process heap. The totals cost two atomic
 * additions per call, while the walk holds a heap's lock throughout.
 */
#include "host/diagnostics/heap_summary.h"

#include <windows.h>

#include <malloc.h>

#include <atomic>

#include "host/base/log.h"
#include "host/base/settings.h"

namespace folvane {

namespace {

// Constant-initialised, so allocations made by constructors of static objects are already counted
// correctly.
std::atomic<long long> g_countedBytes{0};
std::atomic<long long> g_countedBlocks{0};

struct HeapFigures {
    unsigned long long busyBytes = 0;
    unsigned long long busyBlocks = 0;
    unsigned long long committedBytes = 0;
};

// Under the heap's lock: another thread's allocation would move the walk.
HeapFigures WalkHeap(HANDLE heap) {
    HeapFigures figures;
    // A missing heap or a failed lock gives all zeros, which the log line does not tell apart from
    // an empty heap.
    if (heap == nullptr || !::HeapLock(heap)) return figures;
    PROCESS_HEAP_ENTRY entry{};
    // The zeroed entry starts the walk at the first element; each call then moves it on.
    while (::HeapWalk(heap, &entry)) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
            figures.busyBytes += entry.cbData;
            ++figures.busyBlocks;
        } else if (entry.wFlags & PROCESS_HEAP_REGION) {
            figures.committedBytes += entry.Region.dwCommittedSize;
        }
    }
    ::HeapUnlock(heap);
    return figures;
}

}  // namespace

void CountAllocation(std::size_t bytes) noexcept {
    // Relaxed order is enough for plain totals, but bytes and blocks change separately, so a
    // reader may see one updated before the other.
    g_countedBytes.fetch_add(static_cast<long long>(bytes), std::memory_order_relaxed);
    g_countedBlocks.fetch_add(1, std::memory_order_relaxed);
}

void CountRelease(std::size_t bytes) noexcept {
    g_countedBytes.fetch_sub(static_cast<long long>(bytes), std::memory_order_relaxed);
    g_countedBlocks.fetch_sub(1, std::memory_order_relaxed);
}

void LogHeapSummary() {
    if (Config().logPath.empty()) return;
    const HANDLE own = reinterpret_cast<HANDLE>(::_get_heap_handle());
    const HANDLE process = ::GetProcessHeap();
    const HeapFigures ownFigures = WalkHeap(own);
    // A shared heap is walked once, so both halves of the line show the same figures.
    const HeapFigures processFigures = own == process ? ownFigures : WalkHeap(process);
    HostLog(L"HeapSummary: counted bytes=%lld blocks=%lld crt busy=%llu blocks=%llu committed=%llu process busy=%llu "
            L"blocks=%llu committed=%llu same=%d",
            g_countedBytes.load(), g_countedBlocks.load(), ownFigures.busyBytes, ownFigures.busyBlocks, ownFigures.committedBytes, processFigures.busyBytes,
            processFigures.busyBlocks, processFigures.committedBytes, own == process ? 1 : 0);
}

}  // namespace folvane
