#include "host/base/messages.h"

#include <memory>

namespace folvane {

bool PostLoadMessage(HWND dispatcher, const std::wstring& path) {
    auto copy = std::make_unique<std::wstring>(path);
    if (!::PostMessageW(dispatcher, WM_HOST_LOAD, 0, reinterpret_cast<LPARAM>(copy.get()))) return false;
    copy.release();  // the message owns it now
    return true;
}

std::wstring TakeLoadPath(LPARAM lParam) {
    const std::unique_ptr<std::wstring> path(reinterpret_cast<std::wstring*>(lParam));
    return path ? *path : std::wstring();
}

}  // namespace folvane
