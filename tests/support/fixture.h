// Test support: workbooks built from part names and XML texts (or from parts
// generated piece by piece), and runs of the built gridspill binary with their
// standard output, standard error and status.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gridspill::test {

using Parts = std::vector<std::pair<std::string, std::string>>;  // name, content

// The bytes of a ZIP archive holding `parts` (deflated), in the given order.
std::string zip_bytes(const Parts& parts);
// The same with every part compressed by `method`, libzip's ZIP_CM_DEFLATE or ZIP_CM_STORE.
std::string zip_bytes(const Parts& parts, int32_t method);

// A part made piece by piece: each call gives the next piece, an empty one
// ends the part. For parts too large to hold in memory at once.
using PieceSource = std::function<std::string_view()>;

// The bytes of a ZIP archive holding `parts`, then the part `name` made of
// the pieces of `pieces`, each deflated as it comes. A part of `parts` with
// that name is left out.
std::string zip_bytes_streamed(const Parts& parts, const std::string& name, const PieceSource& pieces);
// `zip` (from zip_bytes) with the central directory record of entry `name`
// declaring the uncompressed size `size` through a ZIP64 extra field, as an
// archive that lies about a size may.
std::string declare_zip64_size(std::string zip, const std::string& name, uint64_t size);

// A workbook's parts: the required ones around `sheets`, each a name and the
// inner XML of its <sheetData> (wrapped in a worksheet element), plus extra
// parts and the shared strings (the inner XML of <sst>, when not empty).
struct BookFixture {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, worksheet body
  std::string shared_strings;                               // inner XML of <sst>
  Parts extra;  // added after, or replacing parts of the same name
};

// The complete parts of `book`. A sheet body is placed inside
// <worksheet xmlns=...>...</worksheet> as written, so it holds <sheetData>,
// <cols>, <mergeCells> and so on itself.
Parts workbook_parts(const BookFixture& book);

// A temporary file that is removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& suffix = ".xlsx");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The real-world corpus beside the project (../shared/corpus), which a clone
// may lack, and its .xlsx workbooks, sorted (none without it).
std::string corpus_dir();
std::vector<std::string> corpus_workbooks();

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when killed by a signal
  int signal = 0;
};

// Runs the gridspill binary with `args` (argv[0] is `program`), an environment
// made of `env` alone (NAME=value), and standard input closed.
RunResult run_gridspill(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                        const std::string& program = GRIDSPILL_BINARY);

}  // namespace gridspill::test
