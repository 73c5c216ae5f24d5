// The run's two globals: the buffer file's name and its format, each written
// once near the start of the run and read to its end.
#pragma once

#include "base/buffer_format.h"
#include "text/bounded_text.h"

namespace puftest {

extern BoundedText<80> bufferFileName;
extern BufferFormat bufferFormat;

}  // namespace puftest
