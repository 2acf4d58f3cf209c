// The host program's end of the command channel, this test playing the
// plug-in.
#include <gtest/gtest.h>

#include <windows.h>

#include "shared/channel.h"
#include "tests/win/support/host_process.h"

using namespace folvane;
using namespace folvane::test;

// A plug-in that stopped reading the replies (a reply buffer of one byte
// holds none of them): each reply is given up after the channel's write
// time-out, and the commands behind it are still read, CLOSE among them.
TEST(HostChannel, APlugInThatReadsNoRepliesStillGetsItsCommandsRead) {
    HostProcess host("", 1);
    ASSERT_TRUE(host.StartAndConnect());
    ASSERT_TRUE(host.Send(L"NO SUCH COMMAND\n"));  // answered "ERR unknown command"
    ASSERT_TRUE(host.Send(L"CLOSE\n"));
    // The unknown command's reply and the close's own each wait at most the
    // time-out.
    EXPECT_EQ(0, host.WaitExit(2 * kWriteTimeoutMs + 5000)) << "the host's reader still waits on a reply";
    EXPECT_TRUE(host.LogHas(L"WM_HOST_CLOSE")) << "the close path ran";
}
