// The resource every build of the multiplexer carries, so that a copy of it lying among the
// plug-ins is recognised from its file alone, before any of its code runs.
#pragma once

// A custom resource: type and name as below, its data the narrow text of
// BRINDLECAST_MARKER_TEXT without a terminating NUL.
#define BRINDLECAST_MARKER_TYPE L"BRINDLECAST"
#define BRINDLECAST_MARKER_NAME L"MULTIPLEXER"
#define BRINDLECAST_MARKER_TEXT "multiplexing external function library 51051"

#if !defined(RC_INVOKED) && defined(__cplusplus)
#include <string>

namespace bc::rules {

// Whether the module file at path carries the marker: any build of the multiplexer, whatever its
// name. The file is mapped for its resources only; none of its code runs. A file that cannot be
// mapped carries none.
bool CarriesMultiplexerMarker(const std::wstring& path);

} // namespace bc::rules
#endif
