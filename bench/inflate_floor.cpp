// inflate_floor: inflates every entry of a workbook with the archive layer that
// gridspill reads through, and discards the bytes. Its time is the least that
// any conversion of the same file can take.
#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "workbook/archive.h"

namespace {

// The entry names, from libzip's directory: the archive layer looks entries up
// by name and has no listing of its own.
bool entry_names(const char* path, std::vector<std::string>& names) {
  int error = 0;
  zip_t* zip = zip_open(path, ZIP_RDONLY, &error);
  if (!zip) return false;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name) names.emplace_back(name);
  }
  zip_discard(zip);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inflate_floor FILE.xlsx\n");
    return 2;
  }
  std::vector<std::string> names;
  if (!entry_names(argv[1], names)) {
    std::fprintf(stderr, "inflate_floor: cannot open %s\n", argv[1]);
    return 1;
  }

  gridspill::Archive archive;
  if (auto error = archive.open_file(argv[1])) {
    std::fprintf(stderr, "inflate_floor: %s\n", error->description.c_str());
    return 1;
  }
  // 64 KiB chunks: the size a streaming reader of the parts works in.
  static char buffer[1 << 16];
  uint64_t total = 0;
  for (const std::string& name : names) {
    if (!name.empty() && name.back() == '/') continue;  // a directory entry holds nothing
    gridspill::EntryStream stream;
    if (auto error = stream.open(archive, name)) {
      std::fprintf(stderr, "inflate_floor: %s\n", error->description.c_str());
      return 1;
    }
    while (size_t n = stream.read(buffer, sizeof buffer)) total += n;
    if (stream.error()) {
      std::fprintf(stderr, "inflate_floor: %s: %s\n", name.c_str(), stream.error()->description.c_str());
      return 1;
    }
  }
  std::printf("%zu entries, %llu bytes inflated\n", names.size(), static_cast<unsigned long long>(total));
  return 0;
}
