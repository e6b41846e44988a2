// The end of a workbook's life: its large blocks given back to the system on
// the threads, before it is destroyed.
#pragma once

#include "workbook/workbook.h"

namespace gridspill {

// Gives the pages of the workbook's large blocks (cells, row indexes, texts)
// back to the system in pieces on the threads: freed by one thread, the
// 150 MB of eight sheets of a million cells took 13 to 18 ms, a tenth of
// their conversion, on the path to the process's end. Nothing on one thread,
// or for a small workbook. REQUIRES: nothing reads the workbook afterwards
// but its destructor.
void release_workbook(Workbook& workbook);

}  // namespace gridspill
