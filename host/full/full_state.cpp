/*
 * Gives access to the one full-mode record and finds an application's session and cache slot in
 * it. Both lookups return pointers into the record, which stays the owner.
 */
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

std::shared_ptr<OpenCache>* FullState::OpenCacheSlot(OfficeApp app) {
    switch (app) {
        case OfficeApp::Word: return &openCaches[0];
        case OfficeApp::Excel: return &openCaches[1];
        case OfficeApp::PowerPoint: return &openCaches[2];
        default: return nullptr;
    }
}

FullState& FullModeState() {
    // Built on the first call; later calls return the same record.
    static FullState state;
    return state;
}

}  // namespace folvane
