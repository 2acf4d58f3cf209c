#include "shared/win/registry_watch.h"

namespace folvane {

namespace {

constexpr const wchar_t* kClassesKey = L"Software\\Classes";
constexpr const wchar_t* kSoftwareKey = L"Software";
// Names and values, anywhere below: a new handler key, a changed ProgID.
constexpr DWORD kChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

// Not tied to the calling thread where the system allows it.
LSTATUS Notify(HKEY key, bool subtree, DWORD changes, HANDLE event) {
    const LSTATUS status = ::RegNotifyChangeKeyValue(key, subtree, changes | REG_NOTIFY_THREAD_AGNOSTIC, event, TRUE);
    if (status == ERROR_SUCCESS) return status;
    return ::RegNotifyChangeKeyValue(key, subtree, changes, event, TRUE);
}

}  // namespace

// Arms one tree's notification; the event is reset first so that only a
// change after this call sets it. A registration that ends with the calling
// thread would fire then, which only costs one fresh walk.
bool ClassesChangeWatch::Arm(Tree& tree, HKEY root) {
    tree.armed = false;
    if (!tree.changed) {
        tree.changed.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!tree.changed) return false;
    }
    ::ResetEvent(tree.changed.get());
    bool subtree = true;
    DWORD changes = kChanges;
    if (!tree.key) {
        // Both views: the 32-bit classes live below the 64-bit tree.
        if (::RegOpenKeyExW(root, kClassesKey, 0, KEY_NOTIFY | KEY_WOW64_64KEY, tree.key.put()) != ERROR_SUCCESS) {
            // A user without classes of their own (Wine's default): until the
            // key appears, watch its parent for new names only.
            tree.key.reset();
            UniqueKey parent;
            if (::RegOpenKeyExW(root, kSoftwareKey, 0, KEY_NOTIFY | KEY_WOW64_64KEY, parent.put()) != ERROR_SUCCESS)
                return false;
            tree.parent = std::move(parent);
            subtree = false;
            changes = REG_NOTIFY_CHANGE_NAME;
        } else {
            tree.parent.reset();
        }
    }
    const HKEY watched = tree.key ? tree.key.get() : tree.parent.get();
    if (Notify(watched, subtree, changes, tree.changed.get()) != ERROR_SUCCESS) return false;
    tree.armed = true;
    return true;
}

bool ClassesChangeWatch::Fired(const Tree& tree) const {
    return !tree.armed || ::WaitForSingleObject(tree.changed.get(), 0) != WAIT_TIMEOUT;
}

bool ClassesChangeWatch::Unchanged() {
    if (user_.armed && machine_.armed) {
        const HANDLE events[] = {user_.changed.get(), machine_.changed.get()};
        if (::WaitForMultipleObjects(2, events, FALSE, 0) == WAIT_TIMEOUT) return true;
    }
    // Only a tree whose registration has fired (or never held) is armed
    // again: each call adds a registration to the key.
    // While only the parent is watched, arming looks for the classes key
    // again.
    if (Fired(user_)) Arm(user_, HKEY_CURRENT_USER);
    if (Fired(machine_)) Arm(machine_, HKEY_LOCAL_MACHINE);
    return false;
}

}  // namespace folvane
