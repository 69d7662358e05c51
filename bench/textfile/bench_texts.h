#pragma once
// The texts that the text benchmark reads and writes: generated lines of 20 to 200 characters,
// kept in memory for the writers and stored in four encodings, with CR LF line ends and no
// byte-order marks, for the readers.

#include <string>
#include <vector>

enum class TextMix {
    Ascii, // letters, digits and spaces only
    Latin, // 3% accented Latin letters: two UTF-8 bytes, one byte in code page 1252
    Cjk,   // mostly ideographs: three UTF-8 bytes, the default character in code page 1252
    Mixed  // 7% of everything: Latin, Greek, ideographs, the euro sign and surrogate pairs
};

struct EncodedFile {
    std::wstring path;
    double bytes = 0;
};

struct BenchText {
    const char* name;
    std::vector<std::wstring> lines; // each ends in a line feed, as handed to WriteString
    EncodedFile utf8, ansi, utf16le, utf16be;
};

// Generates lines of the mix until the UTF-8 form holds targetBytes, and stores the files in dir.
BenchText MakeText(const char* name, TextMix mix, size_t targetBytes, const std::wstring& dir);
void DeleteText(const BenchText& text);
