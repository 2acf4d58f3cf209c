// The preview handlers a host keeps loaded between files: which idle one
// serves a class, which goes when there are too many, and the classes that
// may not be reused. Plain bookkeeping, no Windows API: the handler is any
// movable value (the host's call wrapper, a number in tests).
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace folvane {

template <typename Handler>
struct PooledHandler {
    std::wstring classKey;  // the class as text
    Handler handler;
    std::set<std::wstring> extensions;  // lower case, each one it was used for
};

template <typename Handler>
class HandlerPool {
public:
    using Entry = PooledHandler<Handler>;

    // The idle handler of `classKey`, taken out of the pool; none when there is none.
    std::optional<Entry> Take(const std::wstring& classKey) {
        const auto found =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.classKey == classKey; });
        if (found == entries_.end()) return std::nullopt;
        Entry entry = std::move(*found);
        entries_.erase(found);
        return entry;
    }

    // `entry` becomes the most recently used idle handler.
    void Keep(Entry entry) { entries_.push_front(std::move(entry)); }

    // The least recently used entries beyond `capacity`, taken out, oldest first.
    std::vector<Entry> TrimTo(std::size_t capacity) {
        std::vector<Entry> evicted;
        while (entries_.size() > capacity) {
            evicted.push_back(std::move(entries_.back()));
            entries_.pop_back();
        }
        return evicted;
    }

    // Entries that showed `extension` but are not of `classKey`, the class it
    // resolves to now: what they were kept for has moved to another handler.
    std::vector<Entry> TakeStale(const std::wstring& extension, const std::wstring& classKey) {
        return TakeWhere([&](const Entry& e) { return e.classKey != classKey && e.extensions.count(extension) != 0; });
    }

    template <typename Predicate>
    std::vector<Entry> TakeWhere(Predicate predicate) {
        std::vector<Entry> taken;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (predicate(*it)) {
                taken.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

    std::vector<Entry> TakeAll() {
        return TakeWhere([](const Entry&) { return true; });
    }

    // The most recently used entry that `predicate` accepts, left in place.
    template <typename Predicate>
    const Entry* FindIf(Predicate predicate) const {
        const auto found = std::find_if(entries_.begin(), entries_.end(), predicate);
        return found == entries_.end() ? nullptr : &*found;
    }

    // Class keys, most recently used first.
    std::vector<std::wstring> Classes() const {
        std::vector<std::wstring> keys;
        for (const Entry& e : entries_) keys.push_back(e.classKey);
        return keys;
    }
    std::size_t size() const { return entries_.size(); }

private:
    std::deque<Entry> entries_;  // front: most recently used
};

// Classes that failed on a reused instance: each gets a new instance for
// every file from then on.
class ReuseRefusals {
public:
    // True the first time `classKey` is refused (the caller logs it once).
    bool Refuse(const std::wstring& classKey) { return refused_.insert(classKey).second; }
    bool IsRefused(const std::wstring& classKey) const { return refused_.count(classKey) != 0; }
    void Clear() { refused_.clear(); }

private:
    std::set<std::wstring> refused_;
};

}  // namespace folvane
