#pragma once
// Heap copies of strings, allocated with malloc; the receiver releases them with free().

// DupString(nullptr) gives the empty string.
wchar_t* DupString(const wchar_t* text);
char* DupStringA(const char* text);
