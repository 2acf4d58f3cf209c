// Placeholder until the report lands.
#include "host/diagnostics/report.h"

namespace folvane {

DWORD WINAPI AvailableHandlersThread(void*) {
    WriteAvailableHandlersReport();
    return 0;
}

void WriteAvailableHandlersReport() {}

}  // namespace folvane
