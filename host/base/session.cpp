/*
 * Hands out one HostSession, built on the first call and kept until the process ends.
 */
#include "host/base/session.h"

namespace folvane {

HostSession& Session() {
    static HostSession session;
    return session;
}

}  // namespace folvane
