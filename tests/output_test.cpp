// Output: bytes and order kept across flushes and long texts, the buffer
// emptied only when full, standard error after what was buffered, and failed
// writes as fatal stops naming the stream.
#include "gridspill/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "error/error.h"

namespace gridspill {
namespace {

TEST(Output, KeepsBytesAndOrderAcrossTheBufferSize) {
  Output out = Output::in_memory();
  std::string expected;
  const std::string long_text(Output::kBufferSize + 17, 'L');  // written straight through
  for (int i = 0; i < 3000; ++i) {
    std::string piece = std::to_string(i) + (i % 7 ? ";" : "\n");
    out.write(piece);
    out.write('\0');
    expected += piece + '\0';
    if (i == 1500) {
      out.write(long_text);
      expected += long_text;
    }
    if (i % 1000 == 999) {
      out.write_error("<err>");  // goes after everything buffered so far
      expected += "<err>";
    }
    if (i == 2000) {  // a number formatted in place
      char* at = out.room(5);
      std::memcpy(at, "12345", 5);
      out.commit(at + 5);
      expected += "12345";
    }
  }
  out.write("");
  EXPECT_EQ(out.text(), expected);
}

TEST(Output, EmptiesTheBufferOnlyWhenATextDoesNotFit) {
  Output out = Output::in_memory();
  std::string expected;
  // Sizes that fill the buffer exactly, overrun it by one, and exceed it whole.
  const size_t sizes[] = {999,  1,
                          7,    16,
                          4096, Output::kBufferSize - 5119,
                          1,    0,
                          3,    Output::kBufferSize,
                          12,   Output::kBufferSize - 12,
                          1,    Output::kBufferSize + 1,
                          5};
  for (int round = 0; round < 40; ++round) {
    for (size_t n : sizes) {
      const std::string piece(n, static_cast<char>('a' + (round + n) % 26));
      const size_t emptied = out.emptied().size(), buffered = out.buffered().size();
      if (n == 1)
        out.write(piece[0]);
      else
        out.write(piece);
      expected += piece;
      if (buffered + n <= Output::kBufferSize) {  // fits: kept
        EXPECT_EQ(out.emptied().size(), emptied);
        EXPECT_EQ(out.buffered().size(), buffered + n);
      } else if (n < Output::kBufferSize) {  // the buffer goes out, the text starts the next
        EXPECT_EQ(out.emptied().size(), emptied + buffered);
        EXPECT_EQ(out.buffered().size(), n);
      } else {  // a text as long as the buffer goes straight through
        EXPECT_EQ(out.emptied().size(), emptied + buffered + n);
        EXPECT_EQ(out.buffered().size(), 0u);
      }
    }
  }
  EXPECT_EQ(out.text(), expected);
  EXPECT_EQ(out.buffered().size(), 0u);
  out.clear();
  EXPECT_EQ(out.text(), "");
}

TEST(Output, ShownTextsOnATerminalKeepTab) {
  Output out = Output::in_memory(OutputDevice::terminal);
  EXPECT_EQ(out.device(), OutputDevice::terminal);
  out.write_shown("a\x1B[1m\tb\x7F\xC2\x9B");
  out.write("\x1B");  // written as given
  EXPECT_EQ(out.text(), "a^[[1m\tb^?<U+009B>\x1B");
}

TEST(OutputDeathTest, FullDeviceIsAFatalStopNamingTheStream) {
  EXPECT_EXIT(
      {
        Output out(::open("/dev/full", O_WRONLY), STDERR_FILENO, OutputDevice::other);
        out.write("x");
        out.flush();
      },
      ::testing::ExitedWithCode(101), "Cannot write to standard output: No space left on device");
}

TEST(OutputDeathTest, ClosedPipeIsAFatalStop) {
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(3);
        ::close(ends[0]);
        Output out(ends[1], STDERR_FILENO, OutputDevice::other);
        out.write("lost");
        out.write_error("message");  // flushes first, so the pipe fails
      },
      ::testing::ExitedWithCode(101), "Cannot write to standard output: Broken pipe");
}

TEST(OutputDeathTest, FailedStandardErrorIsAFatalStop) {
  EXPECT_EXIT(
      {
        Output out(STDOUT_FILENO, ::open("/dev/full", O_WRONLY), OutputDevice::other);
        out.write_error("message");
      },
      ::testing::ExitedWithCode(101), "Cannot write to standard error: No space left on device");
}

// Inside a library call's scope a fatal stop raises, out of memory saying so,
// and the process goes on; outside it, and on other threads, it still ends it.
TEST(FatalStopsRaise, AStopInsideTheScopeIsThrownAndTheProcessGoesOn) {
  {
    FatalStopsRaise raise;
    try {
      fatal_stop("Column number starts from 1.");
      ADD_FAILURE() << "fatal_stop returned";
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.message, "Column number starts from 1.");
      EXPECT_FALSE(stop.out_of_memory);
    }
    try {
      out_of_memory_stop("while converting the sheet");
    } catch (const FatalStop& stop) {
      EXPECT_TRUE(stop.out_of_memory);
      EXPECT_NE(stop.message.find("out of memory) while converting the sheet"), std::string::npos)
          << stop.message;
    }
  }
  EXPECT_EXIT(fatal_stop("after the scope"), ::testing::ExitedWithCode(101),
              "gridspill: fatal: after the scope");
}

}  // namespace
}  // namespace gridspill
