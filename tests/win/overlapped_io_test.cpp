/*
 * Runs the message functions over a real named pipe whose two ends both live in this process.
 * MakePipe connects the ends, one side writes or closes, and the tests look at what the other side
 * reads or how long the call took. Times come from GetTickCount64, so the lower bounds allow for
 * one tick.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "shared/channel.h"
#include "shared/win/handles.h"
#include "shared/win/overlapped_io.h"

using namespace folvane;

namespace {

// GetTickCount64 advances in steps of up to this much.
constexpr ULONGLONG kTickGranularityMs = 16;

struct PipePair {
    UniqueFile server;
    UniqueFile client;
};

// The process id and a counter keep the names apart between parallel runs and between tests. The
// client can connect without ConnectNamedPipe, because an instance accepts an opener as soon as it
// exists.
PipePair MakePipe(DWORD bufferBytes) {
    static int counter = 0;
    const std::wstring name =
        L"\\\\.\\pipe\\FolvaneIoTest_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(counter++);
    PipePair p;
    p.server.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, bufferBytes,
                                      bufferBytes, 0, nullptr));
    p.client.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr));
    // A client handle starts in byte mode. Without this switch, reads could run messages together
    // and would not report ERROR_MORE_DATA.
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(p.client.get(), &mode, nullptr, nullptr);
    return p;
}

}  // namespace

TEST(OverlappedIo, MessagesArriveWholeAndInOrder) {
    PipePair p = MakePipe(kPipeBufferBytes);
    ASSERT_TRUE(p.server && p.client);
    ASSERT_TRUE(WriteTextMessage(p.server.get(), L"LOAD C:\\a \u00e9.txt\n", 3000));
    ASSERT_TRUE(WriteTextMessage(p.server.get(), L"CLOSE\n", 3000));
    std::uint8_t buffer[kMaxMessageBytes + 2];
    DWORD got = 0, error = 0;
    ASSERT_TRUE(ReadMessageOverlapped(p.client.get(), buffer, kMaxMessageBytes, &got, &error));
    EXPECT_EQ(DecodeMessage(buffer, got), L"LOAD C:\\a \u00e9.txt\n");
    ASSERT_TRUE(ReadMessageOverlapped(p.client.get(), buffer, kMaxMessageBytes, &got, &error));
    EXPECT_EQ(DecodeMessage(buffer, got), L"CLOSE\n");
}

TEST(OverlappedIo, TooLongMessageFailsWithMoreData) {
    PipePair p = MakePipe(kPipeBufferBytes);
    // A hundred characters take at least 100 bytes, more than the 64 of the read buffer.
    const std::wstring text(100, L'x');
    ASSERT_TRUE(WriteTextMessage(p.server.get(), text.c_str(), 3000));
    std::uint8_t buffer[64];
    DWORD got = 0, error = 0;
    EXPECT_FALSE(ReadMessageOverlapped(p.client.get(), buffer, sizeof buffer, &got, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MORE_DATA));
}

TEST(OverlappedIo, WriteThatCannotFinishIsCancelledAfterItsTimeOut) {
    // Nobody reads and the buffers are tiny: the write stays pending.
    PipePair p = MakePipe(16);
    std::string big(256 * 1024, 'x');
    constexpr DWORD kTimeoutMs = 300;
    bool ok = true;
    ULONGLONG lastWrite = 0;
    // The pipe may still take an early write whole, so up to four are tried. The loop stops at the
    // first failure, and lastWrite then holds that write's time.
    for (int i = 0; i < 4 && ok; ++i) {
        const ULONGLONG start = ::GetTickCount64();
        ok = WriteMessageOverlapped(p.server.get(), big.data(), static_cast<DWORD>(big.size()), kTimeoutMs);
        lastWrite = ::GetTickCount64() - start;
    }
    EXPECT_FALSE(ok);
    // The failing write waited its time-out (less the tick's granularity),
    // and not much longer: the cancel and its completion are quick, so a
    // second wait of the time-out (or a longer one) shows up here.
    EXPECT_GE(lastWrite + kTickGranularityMs, kTimeoutMs);
    // With the bound above, the failing write must last from 284 ms, which is 300 less one tick of
    // 16, to just under 600 ms.
    EXPECT_LT(lastWrite, 2 * kTimeoutMs);
}

TEST(OverlappedIo, ReadEndsWhenTheOtherSideCloses) {
    PipePair p = MakePipe(kPipeBufferBytes);
    constexpr DWORD kCloseAfterMs = 100;
    const ULONGLONG start = ::GetTickCount64();
    std::thread closer([&] {
        ::Sleep(kCloseAfterMs);
        p.server.reset();
    });
    std::uint8_t buffer[128];
    DWORD got = 0, error = 0;
    EXPECT_FALSE(ReadMessageOverlapped(p.client.get(), buffer, sizeof buffer, &got, &error));
    EXPECT_NE(error, 0u);
    EXPECT_GE(::GetTickCount64() - start + kTickGranularityMs, kCloseAfterMs) << "the read waited for the close";
    // The checks before this are EXPECT, not ASSERT: leaving early would destroy a thread that is
    // still joinable and end the program.
    closer.join();
}
