// A ZCONNECT header: its keyword lines up to the first empty line, read through
// the window into the header record.
#pragma once

#include "header/header_window.h"
#include "header/message_header.h"

namespace puftest {

void ParseZConnectHeader(HeaderWindow& window, MessageHeader& header);

}  // namespace puftest
