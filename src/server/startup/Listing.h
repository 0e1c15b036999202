// --list: the receivers found, one line each on standard output.
#pragma once

#include <cstdio>

#include "server/receivers/ReceiverInfo.h"

namespace sarv {

// Lists through the receiver API and prints the table (or "no receivers
// found"); returns the exit code: 0, or 1 with "GetDevices: ..." on
// standard error. The API stays open; the caller closes it.
int printReceiverList(ReceiverLister& lister, FILE* out);

}  // namespace sarv
