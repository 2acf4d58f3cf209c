/*
 * Holds the plug-in's host records in two places under one mutex: a map keyed by child window and
 * a single slot for a parked host. Ownership moves in and out as unique_ptr, so a record that is
 * replaced, removed or drained belongs to the caller. The mutex is not recursive: the action given
 * to WithInstance runs under it and must not call back into the registry, while DrainAll lets go
 * of it before its actions run.
 */
#include "plugin/instance_registry.h"

namespace folvane {

std::unique_ptr<PluginInstance> InstanceRegistry::Insert(std::unique_ptr<PluginInstance> instance) {
    // Read before the record is moved away below; `instance` must not be null.
    const std::uintptr_t key = Key(instance->window);
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] makes an empty slot for a new window, so `replaced` is then null.
    std::unique_ptr<PluginInstance>& slot = instances_[key];
    std::unique_ptr<PluginInstance> replaced = std::move(slot);
    slot = std::move(instance);
    return replaced;
}

std::unique_ptr<PluginInstance> InstanceRegistry::Remove(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = instances_.find(Key(window));
    if (it == instances_.end()) return nullptr;
    std::unique_ptr<PluginInstance> instance = std::move(it->second);
    instances_.erase(it);
    return instance;
}

void InstanceRegistry::WithInstance(HWND window, const std::function<void(PluginInstance*)>& action) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = instances_.find(Key(window));
    action(it == instances_.end() ? nullptr : it->second.get());
}

void InstanceRegistry::DrainAll(const std::function<void(std::unique_ptr<PluginInstance>)>& action) {
    // The actions run unlocked: shutting a host down lets messages sent to
    // this thread through, and their handlers may look a record up.
    decltype(instances_) drained;
    std::unique_ptr<PluginInstance> parked;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        drained.swap(instances_);
        parked = std::move(parked_);
    }
    for (auto& entry : drained) action(std::move(entry.second));
    if (parked) action(std::move(parked));
}

std::unique_ptr<PluginInstance> InstanceRegistry::Park(std::unique_ptr<PluginInstance> instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<PluginInstance> previous = std::move(parked_);
    parked_ = std::move(instance);
    return previous;
}

std::unique_ptr<PluginInstance> InstanceRegistry::TakeParked(HWND keepTimer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A late tick from an earlier park's timer does not match and leaves the current record
    // parked.
    if (!parked_ || (keepTimer != nullptr && parked_->keepTimer != keepTimer)) return nullptr;
    // Moving out leaves parked_ null, so the slot is free without a reset.
    return std::move(parked_);
}

InstanceRegistry& Registry() {
    // Never destroyed: the registry must outlive every static destructor that
    // could run before the DLL's detach notification.
    static InstanceRegistry* registry = new InstanceRegistry;
    return *registry;
}

}  // namespace folvane
