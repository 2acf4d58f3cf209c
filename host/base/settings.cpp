/*
 * Holds the configuration and the handler overrides as two objects, each built on first use, which
 * LoadConfig fills from one file.
 */
#include "host/base/settings.h"

#include "host/base/log.h"
#include "shared/win/config_file.h"

namespace folvane {

HostConfig& Config() {
    static HostConfig config;
    return config;
}

HandlerOverrides& Overrides() {
    static HandlerOverrides overrides;
    return overrides;
}

void LoadConfig() {
    const std::wstring path = FindConfigFile();
    // With an empty path both objects keep the values they were constructed with.
    if (!path.empty()) ReadConfigFile(path, Config(), Overrides(), &HostLog);
}

}  // namespace folvane
