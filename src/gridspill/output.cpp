// Output's buffer emptied: to a descriptor through the platform's write loop,
// or appended in memory; a failed write ends in a fatal stop.
#include "gridspill/output.h"

#include <string>

#include "error/error.h"
#include "platform/platform.h"
#include "text/control_notation.h"

namespace gridspill {

namespace {

[[noreturn]] void write_failed(std::string_view stream, int error) {
  std::string message = "Cannot write to ";
  message.append(stream);
  message += ": ";
  message += platform::error_text(error);
  fatal_stop(message);
}

void flush_output(void* output) { static_cast<Output*>(output)->flush(); }

}  // namespace

Output Output::standard_streams() {
  const bool terminal = platform::is_terminal(platform::kStandardOutput);
  // Through a pipe of 64 KiB each buffer waited for the reader four times: a
  // pipe of 1 MiB cut the wall time of a large conversion read by wc -c by 15
  // to 25% (its user time too: fewer switches between the two processes).
  if (!terminal) platform::widen_pipe(platform::kStandardOutput);
  return Output(platform::kStandardOutput, platform::kStandardError,
                terminal ? OutputDevice::terminal : OutputDevice::other);
}

Output::Output(int output_descriptor, int error_descriptor, OutputDevice device)
    : bytes_(std::make_unique_for_overwrite<char[]>(kBufferSize)),
      output_descriptor_(output_descriptor),
      error_descriptor_(error_descriptor),
      device_(device) {}

Output Output::in_memory(OutputDevice device) { return Output(kInMemory, kInMemory, device); }

Output::Output(Drain drain, void* context, OutputDevice device) : Output(kDrained, kDrained, device) {
  drain_ = drain;
  drain_context_ = context;
}

Output::~Output() {
  flush();
  if (fatal_stop_flush_context() == this) set_fatal_stop_flush(nullptr, nullptr);
}

void Output::flush_on_fatal_stop() { set_fatal_stop_flush(flush_output, this); }

void Output::drain(const char* data, size_t size) {
  if (drain_) {
    drain_(drain_context_, std::string_view(data, size));
    return;
  }
  if (output_descriptor_ == kInMemory) {
    memory_.append(data, size);
    return;
  }
  if (int error = platform::write_all(output_descriptor_, data, size)) write_failed("standard output", error);
}

void Output::write_slow(std::string_view text) {
  flush();
  if (text.size() >= kBufferSize) {
    drain(text.data(), text.size());
    return;
  }
  std::memcpy(bytes_.get(), text.data(), text.size());
  used_ = text.size();
}

void Output::flush() {
  const size_t used = used_;
  // Emptied first: a failing write stops, and the stop's own flush must not retry it.
  used_ = 0;
  if (used > 0) drain(bytes_.get(), used);
}

void Output::write_block(std::string_view block) {
  // Past a quarter of the buffer the copy costs more than the write it saves.
  if (block.size() <= kBufferSize / 4) {
    write(block);
    return;
  }
  flush();
  drain(block.data(), block.size());
}

void Output::write_shown(std::string_view text) {
  for_each_notated_piece(text, TabNotation::kept, [this](std::string_view piece) { write(piece); });
}

void Output::write_error(std::string_view text) {
  flush();
  if (error_descriptor_ == kInMemory) {
    memory_.append(text);
    return;
  }
  if (int error = platform::write_all(error_descriptor_, text.data(), text.size()))
    write_failed("standard error", error);
}

const std::string& Output::text() {
  flush();
  return memory_;
}

}  // namespace gridspill
