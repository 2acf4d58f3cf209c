#include "host/full/full_state.h"

namespace folvane {

OfficeSession* FullState::Office(OfficeApp app) {
    switch (app) {
        case OfficeApp::Word: return &word;
        case OfficeApp::Excel: return &excel;
        case OfficeApp::PowerPoint: return &powerPoint;
        default: return nullptr;
    }
}

FullState& FullModeState() {
    static FullState state;
    return state;
}

}  // namespace folvane
