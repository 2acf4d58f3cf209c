// Tells whether the registry's file classes (what HKEY_CLASSES_ROOT merges:
// the user's and the machine's Software\Classes, both views) may have changed.
#pragma once

#include <windows.h>

#include "shared/win/handles.h"

namespace folvane {

class ClassesChangeWatch {
public:
    ClassesChangeWatch() = default;
    ClassesChangeWatch(const ClassesChangeWatch&) = delete;
    ClassesChangeWatch& operator=(const ClassesChangeWatch&) = delete;

    // True when nothing under either tree has changed since the previous call
    // that answered false. False on the first call, after any change, and
    // whenever a tree cannot be watched (so a caller keeps nothing then).
    // Not safe on several threads at once.
    bool Unchanged();

private:
    struct Tree {
        UniqueKey key;
        UniqueKey parent;  // watched instead while the classes key is absent
        UniqueHandle changed;
        bool armed = false;
    };
    bool Arm(Tree& tree, HKEY root);
    bool Fired(const Tree& tree) const;

    Tree user_;
    Tree machine_;
};

}  // namespace folvane
