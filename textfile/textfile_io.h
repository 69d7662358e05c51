#pragma once
// What the TextFile facade and its readers and writers share, so that neither side includes the
// other: the buffer size they default to, and what a reader asks of the TextFile that made it.

constexpr int TF_DEFAULT_BUFSIZE = 4096;

// The part of a TextFile that its reader sees (TextFile derives from it): the reader keeps a
// pointer to it as its owner, not owned.
class TextFileReaderOwner {
public:
    // Raw-ANSI reading: the ANSI reader hands lines out as the file's narrow bytes. The reader
    // asks on each ReadLine, so the TextFile can switch it between lines.
    bool IsRawAnsi() const { return rawansi; }

protected:
    TextFileReaderOwner() = default;
    ~TextFileReaderOwner() = default;

    bool rawansi = false;
};
