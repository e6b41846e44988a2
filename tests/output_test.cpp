// The standard output buffer: bytes and order kept across flushes and long
// texts, standard error after what was buffered, failed writes as fatal stops.
#include "gridspill/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace gridspill {
namespace {

std::string read_all(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  return text;
}

TEST(Output, KeepsBytesAndOrderAcrossTheBufferSize) {
  std::FILE* file = std::tmpfile();
  set_output_descriptors(fileno(file), fileno(file));
  std::string expected;
  const std::string long_text(output_detail::kBufferSize + 17, 'L');  // written straight through
  for (int i = 0; i < 3000; ++i) {
    std::string piece = std::to_string(i) + (i % 7 ? ";" : "\n");
    write_standard_output(piece);
    write_standard_output('\0');
    expected += piece + '\0';
    if (i == 1500) {
      write_standard_output(long_text);
      expected += long_text;
    }
    if (i % 1000 == 999) {
      write_standard_error("<err>");  // goes after everything buffered so far
      expected += "<err>";
    }
  }
  write_standard_output("");
  flush_standard_output();
  set_output_descriptors(STDOUT_FILENO, STDERR_FILENO);
  EXPECT_EQ(read_all(file), expected);
  std::fclose(file);
}

TEST(Output, FillsTheBufferExactlyBeforeWriting) {
  std::FILE* file = std::tmpfile();
  set_output_descriptors(fileno(file), STDERR_FILENO);
  std::string expected;
  for (size_t i = 0; i < 3 * output_detail::kBufferSize; i += 1000) {
    std::string piece(999, static_cast<char>('a' + i % 26));
    write_standard_output(piece);
    write_standard_output('\n');
    expected += piece + '\n';
  }
  flush_standard_output();
  set_output_descriptors(STDOUT_FILENO, STDERR_FILENO);
  EXPECT_EQ(read_all(file), expected);
  std::fclose(file);
}

TEST(OutputDeathTest, FullDeviceIsAFatalStopNamingTheStream) {
  EXPECT_EXIT(
      {
        int full = ::open("/dev/full", O_WRONLY);
        set_output_descriptors(full, STDERR_FILENO);
        write_standard_output("x");
        flush_standard_output();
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
        set_output_descriptors(ends[1], STDERR_FILENO);
        write_standard_output("lost");
        write_standard_error("message");  // flushes first, so the pipe fails
      },
      ::testing::ExitedWithCode(101), "Cannot write to standard output: Broken pipe");
}

TEST(OutputDeathTest, FailedStandardErrorIsAFatalStop) {
  EXPECT_EXIT(
      {
        set_output_descriptors(STDOUT_FILENO, ::open("/dev/full", O_WRONLY));
        write_standard_error("message");
      },
      ::testing::ExitedWithCode(101), "Cannot write to standard error: No space left on device");
}

}  // namespace
}  // namespace gridspill
