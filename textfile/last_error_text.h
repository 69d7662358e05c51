#pragma once
// The text that explains the calling thread's last failure of a text-file operation.

// The calling thread's last error text: a copy owned by the library, replaced by every
// SetLastErrorText. GetLastErrorText gives nullptr on a thread that has never set one.
void SetLastErrorText(const wchar_t* text);
const wchar_t* GetLastErrorText();
