#pragma once
// Ids of the text-file library's messages, with the library's own texts. A text that the
// process's main module keeps under one of these ids in its string table is used in place of the
// library's own when it takes the same arguments in the same order (a translation, for example);
// any other text under these ids (or none) gives the library's own. messages.rc beside this file
// is a ready-made table for executables to link in, holding the library's own texts.
//
// Each text takes its arguments in the order given here; %s takes a wide string.

// A read from a file failed: system error code (%d), file name (%s), system text (%s).
#define MSG_TF_READ_FAILED 20001
#define MSG_TF_READ_FAILED_TEXT "Error %d reading file %s: %s"
// A write to a file failed: system error code, file name, system text.
#define MSG_TF_WRITE_FAILED 20002
#define MSG_TF_WRITE_FAILED_TEXT "Error %d writing file %s: %s"
// A file could not be opened for reading: file name, system error code, system text.
#define MSG_TF_OPEN_READ_FAILED 20003
#define MSG_TF_OPEN_READ_FAILED_TEXT "Cannot open %s for reading (error %d): %s"
// A file could not be opened or created for writing: file name, system error code, system text.
#define MSG_TF_OPEN_WRITE_FAILED 20004
#define MSG_TF_OPEN_WRITE_FAILED_TEXT "Cannot open %s for writing (error %d): %s"

#if !defined(RC_INVOKED) && defined(__cplusplus)
#include <windows.h>

// Whether the printf-style format takes exactly the given arguments, in that order: one letter
// per argument, 'd' for a 32-bit integer (a d, i, u, o, x or X conversion) and 's' for a wide
// string (s, ls or ws). Flags, a width and a precision written as digits are accepted; %% takes
// nothing; anything else (a '*', another size, a narrow string, %n) never matches.
bool MessageFormatTakes(const wchar_t* format, const char* arguments);

// The format for a numbered message from the string table of the process's main module, whole
// whatever its length, as a heap string for the caller to free(): "" when the module has no
// string with the id. For the library's own ids, the library's own text when the loaded one does
// not take that message's arguments.
wchar_t* MessageFormat(UINT id);
#endif
