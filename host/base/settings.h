// The host's process-wide settings, read once at start-up and read-only after.
#pragma once

#include "shared/config.h"

namespace folvane {

HostConfig& Config();
HandlerOverrides& Overrides();

// Finds Folvane.ini and reads it into Config() and Overrides(), logging the
// outcome. Runs once, before any other host thread exists.
void LoadConfig();

}  // namespace folvane
