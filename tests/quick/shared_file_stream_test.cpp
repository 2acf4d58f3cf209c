// The stream handed to preview handlers: reads the file like the system's
// file stream, and leaves the file free to be renamed or deleted meanwhile.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlwapi.h>

#include <string>

#include "host/quick/shared_file_stream.h"
#include "shared/win/handles.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

std::string ReadAll(IStream* stream) {
    std::string text;
    char buffer[7];
    for (;;) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
        EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        text.append(buffer, read);
        if (hr != S_OK || read == 0) return text;
    }
}

ULONGLONG SeekTo(IStream* stream, LONGLONG offset, DWORD origin, HRESULT* hr) {
    LARGE_INTEGER move{};
    move.QuadPart = offset;
    ULARGE_INTEGER at{};
    *hr = stream->Seek(move, origin, &at);
    return at.QuadPart;
}

}  // namespace

TEST(SharedFileStream, ReadsSeeksStatsAndClonesLikeAFileStream) {
    TempDir dir;
    const std::wstring path = dir / L"report \u00e9.txt";
    const std::string content = "first line\r\nsecond line\r\n";
    WriteFileBytes(path, content);
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, OpenSharedFileStream(path.c_str(), stream.put()));
    EXPECT_EQ(content, ReadAll(stream.get()));

    HRESULT hr = S_OK;
    EXPECT_EQ(6u, SeekTo(stream.get(), 6, STREAM_SEEK_SET, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(content.size() - 2, SeekTo(stream.get(), -2, STREAM_SEEK_END, &hr));
    EXPECT_EQ(content.size() - 3, SeekTo(stream.get(), -1, STREAM_SEEK_CUR, &hr));
    SeekTo(stream.get(), -1, STREAM_SEEK_SET, &hr);
    EXPECT_EQ(STG_E_INVALIDFUNCTION, hr) << "before the start";
    SeekTo(stream.get(), 0, 7, &hr);
    EXPECT_EQ(STG_E_INVALIDFUNCTION, hr) << "no such origin";

    // A clone reads on from where the stream was, then on its own.
    SeekTo(stream.get(), 12, STREAM_SEEK_SET, &hr);
    ComPtr<IStream> clone;
    ASSERT_EQ(S_OK, stream->Clone(clone.put()));
    EXPECT_EQ(content.substr(12), ReadAll(clone.get()));
    EXPECT_EQ(content.substr(12), ReadAll(stream.get()));

    STATSTG stat{};
    ASSERT_EQ(S_OK, stream->Stat(&stat, STATFLAG_DEFAULT));
    ASSERT_NE(nullptr, stat.pwcsName);
    EXPECT_STREQ(L"report \u00e9.txt", stat.pwcsName);
    ::CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), stat.type);
    EXPECT_EQ(content.size(), stat.cbSize.QuadPart);
    ASSERT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(nullptr, stat.pwcsName);

    ULONG written = 99;
    EXPECT_EQ(STG_E_ACCESSDENIED, stream->Write("x", 1, &written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(STG_E_INVALIDPOINTER, stream->Read(nullptr, 1, nullptr));
    EXPECT_EQ(STG_E_INVALIDPOINTER, stream->Stat(nullptr, STATFLAG_DEFAULT));
}

// Renamed, then deleted, while the stream is open: both succeed, what was
// opened stays readable, and the file goes with the stream.
TEST(SharedFileStream, TheFileCanBeRenamedAndDeletedWhileTheStreamIsOpen) {
    TempDir dir;
    const std::wstring path = dir / L"shown.fvstream";
    const std::wstring renamed = dir / L"renamed.fvstream";
    WriteFileBytes(path, "still here");
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, OpenSharedFileStream(path.c_str(), stream.put()));
    EXPECT_TRUE(::MoveFileW(path.c_str(), renamed.c_str())) << "err=" << ::GetLastError();
    EXPECT_TRUE(::DeleteFileW(renamed.c_str())) << "err=" << ::GetLastError();
    EXPECT_EQ("still here", ReadAll(stream.get()));
    stream.reset();
    EXPECT_FALSE(FileExists(renamed)) << "gone with the stream";
}

// Why the host has a stream of its own: the system's file stream, even
// asked to deny nothing, shares no delete, so a handler holding it locks the
// file against renaming and deleting.
TEST(SharedFileStream, TheSystemFileStreamWouldLockTheFile) {
    TempDir dir;
    const std::wstring path = dir / L"locked.txt";
    WriteFileBytes(path, "locked");
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, ::SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr,
                                             stream.put()));
    EXPECT_FALSE(::MoveFileW(path.c_str(), (dir / L"moved.txt").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
}

TEST(SharedFileStream, WhatIsNoReadableFileIsRefused) {
    TempDir dir;
    struct Case {
        const char* name;
        std::wstring path;
    } cases[] = {
        {"missing", dir / L"missing.txt"},
        {"a folder", dir.path()},
        {"empty", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IStream* stream = reinterpret_cast<IStream*>(0x1);
        EXPECT_TRUE(FAILED(OpenSharedFileStream(c.path.c_str(), &stream)));
        EXPECT_EQ(nullptr, stream);
    }
    EXPECT_EQ(E_POINTER, OpenSharedFileStream(nullptr, nullptr));
    IStream* stream = nullptr;
    EXPECT_EQ(E_INVALIDARG, OpenSharedFileStream(nullptr, &stream));
}
