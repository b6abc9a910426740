// The worker's pipes: bytes written at the worker's end come out at ours, in order, within the
// bounds asked for, and the end of its writing is seen.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "PipeWin32.h"
#include "WindowsApi.h"

namespace {

// Known byte patterns go through each pipe, written by a second thread while the test reads, and
// are compared whole at the other end. The writer owns its handle and closes it when done, and
// that close is what the reader sees as the end. For output, Drain is called until it returns
// false, with a wait on the pipe's event between calls; for input, plain ReadFile stands in for
// the worker. A writer is joined only after its pipe is read out, since it could otherwise block
// on a full buffer.
std::string Bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        // 7 and 26 share no factor, so all 26 letters pass before the pattern repeats (a, h, o, v,
        // c and on), and neighbouring bytes that are swapped or lost show.
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return bytes;
}

bool Inheritable(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// Writes all the bytes and closes the handle, off the test's thread: a pipe's buffer holds
// less than some rows write.
std::thread WriteAndClose(Handle end, std::string bytes) {
    // The thread takes the handle over, so no copy is left in the test to keep the pipe open. With
    // no bytes to write it only closes.
    return std::thread([end = std::move(end), bytes = std::move(bytes)]() mutable {
        std::size_t at = 0;
        while (at < bytes.size()) {
            DWORD written = 0;
            if (!WriteFile(end.Get(), bytes.data() + at, static_cast<DWORD>(bytes.size() - at),
                           &written, nullptr)) {
                // A failed write ends the loop but still reaches the close, so the reader is not
                // left waiting.
                break;
            }
            at += written;
        }
        end.Close();
    });
}

// Drains until the end, waiting on the pipe's event between reads.
std::string DrainToEnd(OutputPipe& pipe, std::size_t keepBound) {
    std::string got;
    while (pipe.Drain(got, keepBound, std::string::npos)) {
        // The ten seconds bound each wait, not the whole drain, and turn a pipe that never ends
        // into a failure instead of a hang.
        if (WaitForSingleObject(pipe.Event(), 10000) == WAIT_TIMEOUT) {
            ADD_FAILURE() << "no end after " << got.size() << " bytes";
            break;
        }
    }
    return got;
}

TEST(OutputPipeTest, CarriesTheWorkersBytesAndItsEnd) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300'000}}) {
        SCOPED_TRACE(size);
        OutputPipe pipe;
        Handle theirs = pipe.Open();
        EXPECT_TRUE(Inheritable(theirs.Get()));
        std::thread writer = WriteAndClose(std::move(theirs), Bytes(size));
        EXPECT_EQ(DrainToEnd(pipe, std::string::npos), Bytes(size));
        writer.join();
        EXPECT_TRUE(pipe.Ended());
        std::string after;
        // Draining again after the end is allowed: it returns false once more and adds nothing.
        EXPECT_FALSE(pipe.Drain(after, std::string::npos, std::string::npos));
        EXPECT_TRUE(after.empty());
    }
}

TEST(OutputPipeTest, KeepsNoMoreThanAskedButReadsOnToTheEnd) {
    OutputPipe pipe;
    std::thread writer = WriteAndClose(pipe.Open(), Bytes(100'000));
    // The bound holds for the whole string over many calls. The other 99,000 bytes are read and
    // dropped, which lets the writer finish.
    EXPECT_EQ(DrainToEnd(pipe, 1000), Bytes(1000));
    writer.join();
    EXPECT_TRUE(pipe.Ended());
}

TEST(OutputPipeTest, OneCallStopsPastItsReadBoundAndTheRestFollows) {
    OutputPipe pipe;
    const std::string bytes = Bytes(60'000);
    std::thread writer = WriteAndClose(pipe.Open(), bytes);
    std::string got;
    while (got.empty()) {
        // A bound of 1 stops the call after the first read that brings anything, though that read
        // may bring more than one byte. Nothing may have come yet, hence the loop.
        ASSERT_TRUE(pipe.Drain(got, std::string::npos, 1));
        if (got.empty()) {
            ASSERT_EQ(WaitForSingleObject(pipe.Event(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        }
    }
    EXPECT_LT(got.size(), bytes.size()) << "one read is at most its buffer";
    got += DrainToEnd(pipe, std::string::npos);
    writer.join();
    EXPECT_EQ(got, bytes);
}

TEST(OutputPipeTest, NothingComeIsNoEnd) {
    OutputPipe pipe;
    // Kept open to the end of the test, since closing it would count as the end of the writing.
    const Handle theirs = pipe.Open();
    std::string got;
    EXPECT_TRUE(pipe.Drain(got, std::string::npos, std::string::npos));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(pipe.Ended());
    EXPECT_EQ(WaitForSingleObject(pipe.Event(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(InputPipeTest, OursWritesTheirsReadsToTheEnd) {
    Handle ours;
    const Handle theirs = OpenInputPipe(ours);
    EXPECT_TRUE(Inheritable(theirs.Get()));
    EXPECT_FALSE(Inheritable(ours.Get())) << "the worker would hold its own input open";
    const std::string bytes = Bytes(200'000);
    std::thread writer = WriteAndClose(std::move(ours), bytes);
    std::string got;
    char buffer[4096];
    DWORD read = 0;
    // Once our end is closed and the pipe is empty, ReadFile fails with a broken pipe, which is
    // the normal way out of this loop.
    while (ReadFile(theirs.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        got.append(buffer, read);
    }
    writer.join();
    EXPECT_EQ(got, bytes);
}

}  // namespace
