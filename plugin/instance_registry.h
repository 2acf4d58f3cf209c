// The process-wide map from child window to its PluginInstance, and the one
// lock the plug-in has.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "plugin/host_launcher.h"

namespace folvane {

class InstanceRegistry {
public:
    // Puts the record under its window. A record already there (its window
    // died unnoticed and the handle value came back) is handed back to the
    // caller instead of being dropped with its host still running.
    std::unique_ptr<PluginInstance> Insert(std::unique_ptr<PluginInstance> instance);
    // Takes the entry out; null when there is none. The caller then owns it.
    std::unique_ptr<PluginInstance> Remove(HWND window);
    // Runs `action` on the entry (null when there is none) with the lock held.
    void WithInstance(HWND window, const std::function<void(PluginInstance*)>& action);
    // Removes every entry, then passes each to `action` in key order without
    // the lock held (an action may let messages in that look records up);
    // the parked host's record last.
    void DrainAll(const std::function<void(std::unique_ptr<PluginInstance>)>& action);

    // The host kept for the next lister window: one at most, so a second
    // park hands the first back to the caller to be ended.
    std::unique_ptr<PluginInstance> Park(std::unique_ptr<PluginInstance> instance);
    // Takes the parked record out; with a `keepTimer`, only the record that
    // timer belongs to. Null when there is none.
    std::unique_ptr<PluginInstance> TakeParked(HWND keepTimer = nullptr);

private:
    static std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

    std::mutex mutex_;
    std::map<std::uintptr_t, std::unique_ptr<PluginInstance>> instances_;
    std::unique_ptr<PluginInstance> parked_;
};

InstanceRegistry& Registry();

}  // namespace folvane
