// What the C++ runtime linked into the module keeps for the life of the process.
#pragma once

namespace bc::platform {

// For the module's unloading: frees the memory that the C++ runtime took for itself at the
// module's start and gives back only at the end of the process (GNU's runtime reserves a pool
// for exceptions thrown when memory runs out). A module that is loaded and unloaded again and
// again would lose it at every load. Nothing may throw after this.
void ReleaseRuntimeMemory();

} // namespace bc::platform
