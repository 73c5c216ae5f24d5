// A Zerberus header: its eight unnamed lines in their fixed order, read
// through the window into the header record.
#pragma once

#include "header/header_window.h"
#include "header/message_header.h"

namespace puftest {

void ParseZerberusHeader(HeaderWindow& window, MessageHeader& header);

}  // namespace puftest
