// The resource every build of the multiplexer carries, so that a copy of it lying among the
// plug-ins is recognised from its file alone, before any of its code runs.
#pragma once

// A custom resource: type and name as below, its data the narrow text of
// BRINDLECAST_MARKER_TEXT without a terminating NUL.
#define BRINDLECAST_MARKER_TYPE L"BRINDLECAST"
#define BRINDLECAST_MARKER_NAME L"MULTIPLEXER"
#define BRINDLECAST_MARKER_TEXT "multiplexing external function library 51051"
