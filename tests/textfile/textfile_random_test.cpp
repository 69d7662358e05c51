// Randomized differential test: random byte streams read through TextFile with every reader and
// several buffer sizes, on the SSE2 and on the plain build of the text kernels, compared call by
// call with a small reference reader that follows the reading rules one unit at a time, without
// any of the fast paths.
//
// BC_RANDOM_STREAMS sets the number of streams of each reader set-up on each build (default
// 1500); there are 8 set-ups on 2 builds, so 62500 gives a million streams in all.

#include "textfile_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

using bctest::HexDump;
using bctest::TempDir;
using bctest::WriteFileBytes;
using namespace tftest;

namespace {

constexpr int LF = 0x0A;
constexpr int CR = 0x0D;

// The reference: the file's bytes in memory, delivered in fills of bufsize bytes.
class ReferenceReader {
public:
    ReferenceReader(const Bytes& file, size_t start, int encoding, int bufsize, bool raw)
        : file_(file), next_(start), encoding_(encoding), bufsize_(bufsize == 0 ? 4096 : bufsize),
          raw_(raw) {}

    // A reader made for an empty file: at end of input from the start.
    static ReferenceReader AtEnd(const Bytes& file) {
        ReferenceReader r(file, file.size(), 0, 1, false);
        r.eof_ = true;
        return r;
    }

    int ReadLine(std::wstring* wide, std::string* narrow) {
        if (encoding_ == TF_ANSI || encoding_ == TF_UTF8 || encoding_ == 0)
            return ReadByteLine(wide, narrow);
        return ReadUnitLine(wide);
    }

    int ReadChar() {
        switch (encoding_) {
        case TF_ANSI:
            return NextByteSkippingCr();
        case TF_UTF16LE:
            return NextUnitSkipping(CR);
        case TF_UTF16BE: {
            const int u = NextUnitSkipping(CR << 8);
            return u < 0 ? u : ((u >> 8) | ((u & 0xFF) << 8));
        }
        case TF_UTF8:
            return ReadUtf8Char();
        default:
            return -1;
        }
    }

private:
    int Fill() {
        if (pos_ < buffer_.size())
            return 0;
        if (eof_)
            return -1;
        const size_t n = std::min<size_t>(bufsize_, file_.size() - next_);
        buffer_.assign(file_.begin() + next_, file_.begin() + next_ + n);
        next_ += n;
        pos_ = 0;
        if (n == 0)
            eof_ = true;
        return eof_ ? -1 : 0;
    }

    // A byte that belongs to no whole unit can only be the file's last; it reads as U+FFFD.
    int FillUnits() {
        while (buffer_.size() - pos_ < 2) {
            if (buffer_.size() - pos_ == 1) {
                buffer_ = encoding_ == TF_UTF16BE ? Bytes{0xFF, 0xFD} : Bytes{0xFD, 0xFF};
                pos_ = 0;
                return 0;
            }
            if (Fill() < 0)
                return -1;
        }
        return 0;
    }

    // The next byte that is not a CR, left unread; the CRs before it are consumed.
    int PeekByteSkippingCr() {
        for (;;) {
            if (pos_ >= buffer_.size() && Fill() < 0)
                return -1;
            const int b = buffer_[pos_];
            if (b != CR)
                return b;
            ++pos_;
        }
    }

    int NextByteSkippingCr() {
        const int b = PeekByteSkippingCr();
        if (b >= 0)
            ++pos_;
        return b;
    }

    static bool IsContinuation(int b) { return b >= 0x80 && b <= 0xBF; }

    int NextUnitSkipping(int skip) {
        for (;;) {
            if (FillUnits() < 0)
                return -1;
            const int u = buffer_[pos_] | (buffer_[pos_ + 1] << 8);
            pos_ += 2;
            if (u != skip)
                return u;
        }
    }

    int ReadUtf8Char() {
        const int b = NextByteSkippingCr();
        if (b < 0x80)
            return b;
        if (b >= 0xF8)
            return 0xFFFD;
        const int following = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        int cp = b & (following == 1 ? 0x1F : following == 2 ? 0x0F : 0x07);
        for (int k = 0; k < following; ++k) {
            const int c = PeekByteSkippingCr();
            if (c < 0)
                return c;
            if (!IsContinuation(c))
                return 0xFFFD; // c leads the next character
            ++pos_;
            cp = (cp << 6) | (c & 0x3F);
        }
        return cp;
    }

    // The bytes of one line: a CR is dropped when it is the last byte before the line feed or
    // the file's end; a CR at the end of a fill is text unless a line feed or the end follows.
    int GatherBytes(std::string* line) {
        line->clear();
        int result = -1;
        bool heldCr = false;
        for (;;) {
            if (pos_ >= buffer_.size() && Fill() < 0)
                break;
            result = 0;
            size_t avail = buffer_.size() - pos_;
            bool found = false;
            for (size_t k = 0; k < avail; ++k) {
                if (buffer_[pos_ + k] == LF) {
                    avail = k;
                    found = true;
                    break;
                }
            }
            if (heldCr && !(found && avail == 0))
                line->push_back('\r');
            heldCr = false;
            size_t n = avail;
            if (n > 0 && buffer_[pos_ + n - 1] == CR) {
                --n;
                heldCr = !found;
            }
            line->append(reinterpret_cast<const char*>(&buffer_[pos_]), n);
            pos_ += avail;
            if (found) {
                ++pos_;
                break;
            }
        }
        return result;
    }

    int ReadByteLine(std::wstring* wide, std::string* narrow) {
        if (encoding_ == 0)
            return -1;
        std::string line;
        const int result = GatherBytes(&line);
        if (result < 0)
            return result; // the caller's block is left as it was
        if (encoding_ == TF_ANSI && raw_) {
            *narrow = line;
            return result;
        }
        if (encoding_ == TF_ANSI) {
            std::wstring out(line.size() + 1, L'\0');
            const int n = MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()),
                                              &out[0], static_cast<int>(out.size()));
            *wide = out.substr(0, n);
        } else {
            *wide = DecodeUtf8(line);
        }
        return result;
    }

    static std::wstring DecodeUtf8(const std::string& line) {
        std::wstring out;
        size_t i = 0;
        while (i < line.size()) {
            const int b = static_cast<unsigned char>(line[i++]);
            int cp = b;
            bool cut = false;
            if (b >= 0xF8) {
                cp = 0xFFFD;
            } else if (b >= 0x80) {
                const int following = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
                cp = b & (following == 1 ? 0x1F : following == 2 ? 0x0F : 0x07);
                bool broken = false;
                for (int k = 0; k < following; ++k) {
                    if (i == line.size()) {
                        cut = true;
                        break;
                    }
                    const int c = static_cast<unsigned char>(line[i]);
                    if (!IsContinuation(c)) {
                        broken = true; // c leads the next character
                        break;
                    }
                    ++i;
                    cp = (cp << 6) | (c & 0x3F);
                }
                if (cut || broken)
                    cp = 0xFFFD;
            }
            if (cp <= 0xFFFF) {
                out.push_back(static_cast<wchar_t>(cp));
            } else {
                cp = std::min(cp, 0x10FFFF);
                out.push_back(static_cast<wchar_t>(0xD7C0 + (cp >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            }
            if (cut)
                break;
        }
        return out;
    }

    int ReadUnitLine(std::wstring* wide) {
        const bool be = encoding_ == TF_UTF16BE;
        std::wstring line;
        int result = -1;
        bool heldCr = false;
        for (;;) {
            if (FillUnits() < 0)
                break;
            result = 0;
            size_t avail = (buffer_.size() - pos_) / 2;
            bool found = false;
            auto unit = [&](size_t k) {
                const int lo = buffer_[pos_ + 2 * k], hi = buffer_[pos_ + 2 * k + 1];
                return be ? (lo << 8) | hi : lo | (hi << 8);
            };
            for (size_t k = 0; k < avail; ++k) {
                if (unit(k) == LF) {
                    avail = k;
                    found = true;
                    break;
                }
            }
            if (heldCr && !(found && avail == 0))
                line.push_back(L'\r');
            heldCr = false;
            size_t n = avail;
            if (n > 0 && unit(n - 1) == CR) {
                --n;
                heldCr = !found;
            }
            for (size_t k = 0; k < n; ++k)
                line.push_back(static_cast<wchar_t>(unit(k)));
            pos_ += 2 * avail;
            if (found) {
                pos_ += 2;
                break;
            }
        }
        if (result == 0)
            *wide = line;
        return result;
    }

    const Bytes& file_;
    size_t next_;
    int encoding_;
    int bufsize_;
    bool raw_;
    Bytes buffer_;
    size_t pos_ = 0;
    bool eof_ = false;
};

// Which reader opening with flags gives, and where its text starts.
ReferenceReader ReferenceFor(const Bytes& file, unsigned flags, int bufsize, bool raw,
                             int* encoding) {
    static const Bytes marks[] = {{}, {}, {0xFF, 0xFE}, {0xFE, 0xFF}, {0xEF, 0xBB, 0xBF}};
    auto startsWith = [&](const Bytes& mark) {
        return file.size() >= mark.size() && std::equal(mark.begin(), mark.end(), file.begin());
    };
    int enc = static_cast<int>(flags & 0xFF);
    size_t start = 0;
    if (enc >= TF_UTF16LE && enc <= TF_UTF8) {
        if (!(flags & TF_KEEPBOM) && startsWith(marks[enc]))
            start = marks[enc].size();
    } else if (enc != TF_ANSI) {
        if (file.empty()) {
            *encoding = enc;
            return ReferenceReader::AtEnd(file);
        }
        enc = TF_ANSI;
        for (int e = TF_UTF16LE; e <= TF_UTF8; ++e) {
            if (startsWith(marks[e])) {
                enc = e;
                start = marks[e].size();
            }
        }
    }
    *encoding = enc;
    return ReferenceReader(file, start, enc, bufsize, raw && enc == TF_ANSI);
}

// One character of well-formed UTF-8: ASCII, or a code point of two, three or four bytes
// (overlong forms and encoded surrogates among the three-byte ones, as the lenient decoder takes
// them).
void AppendWellFormed(Bytes& bytes, std::mt19937& rng) {
    std::uniform_int_distribution<int> length(1, 4);
    std::uniform_int_distribution<int> low(0, 0x3F);
    const int n = length(rng);
    if (n == 1) {
        bytes.push_back(
            static_cast<unsigned char>(std::uniform_int_distribution<int>(0x20, 0x7E)(rng)));
        return;
    }
    static const int leadFirst[] = {0, 0, 0xC0, 0xE0, 0xF0};
    static const int leadLast[] = {0, 0, 0xDF, 0xEF, 0xF4};
    bytes.push_back(static_cast<unsigned char>(
        std::uniform_int_distribution<int>(leadFirst[n], leadLast[n])(rng)));
    for (int k = 1; k < n; ++k)
        bytes.push_back(static_cast<unsigned char>(0x80 | low(rng)));
}

// Streams rich in what the readers treat specially, with runs of ASCII long enough for the
// 16-byte steps of the SSE2 build, and now and then a stream that takes several 4 KiB fills.
Bytes RandomStream(std::mt19937& rng) {
    static const unsigned char special[] = {CR,   LF,   0x00, 0xEF, 0xBB, 0xBF, 0xFF, 0xFE,
                                            0xD8, 0xDB, 0xDC, 0xDF, 0xF8, 0xF4, 0xC3, 0xE2};
    std::uniform_int_distribution<int> longStream(0, 15);
    std::uniform_int_distribution<int> lengthDist(0, longStream(rng) == 0 ? 3000 : 120);
    std::uniform_int_distribution<int> runStart(0, 15);
    std::uniform_int_distribution<int> runLength(1, 48);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<int> ascii(0x20, 0x7E);
    std::uniform_int_distribution<int> pick(0, sizeof special - 1);
    Bytes bytes;
    const int markKind = kind(rng);
    if (markKind == 0)
        bytes = {0xEF, 0xBB, 0xBF};
    else if (markKind == 1)
        bytes = {0xFF, 0xFE};
    else if (markKind == 2)
        bytes = {0xFE, 0xFF};
    const int length = lengthDist(rng);
    for (int i = 0; i < length; ++i) {
        if (runStart(rng) == 0) {
            for (int n = runLength(rng); n > 0; --n)
                bytes.push_back(static_cast<unsigned char>(ascii(rng)));
            continue;
        }
        if (runStart(rng) == 1) { // well-formed text, for the decoders' short paths
            for (int n = runLength(rng) / 4 + 1; n > 0; --n)
                AppendWellFormed(bytes, rng);
            continue;
        }
        const int k = kind(rng);
        if (k < 4)
            bytes.push_back(static_cast<unsigned char>(ascii(rng)));
        else if (k < 7)
            bytes.push_back(special[pick(rng)]);
        else if (k < 9)
            bytes.push_back(static_cast<unsigned char>(0x80 + any(rng) % 0x80));
        else
            bytes.push_back(static_cast<unsigned char>(any(rng)));
    }
    return bytes;
}

std::string Units(const std::wstring& s) {
    std::ostringstream out;
    for (wchar_t u : s)
        out << std::hex << static_cast<int>(static_cast<unsigned short>(u)) << ' ';
    return out.str();
}

struct Config {
    const char* name;
    unsigned flags;
    bool raw;
    std::vector<int> bufsizes;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Config& c, std::ostream* os) {
    *os << c.name;
}

int StreamCount() {
    constexpr int DEFAULT_STREAMS = 1500;
    char value[16];
    const DWORD n = GetEnvironmentVariableA("BC_RANDOM_STREAMS", value, sizeof value);
    const int count = n > 0 && n < sizeof value ? std::atoi(value) : 0;
    return count > 0 ? count : DEFAULT_STREAMS;
}

class RandomDifferentialTest : public ::testing::TestWithParam<std::tuple<Config, bool>> {};

// Each reader configuration on each build is a test of its own, so that they run side by side.
TEST_P(RandomDifferentialTest, AgreesWithTheReferenceCallByCall) {
    const Config& config = std::get<0>(GetParam());
    const bool plain = std::get<1>(GetParam());
    if (!plain && !TextKernelsSse2Available())
        GTEST_SKIP() << "this processor has no SSE2";
    const KernelBuild build(plain);
    ASSERT_STREQ(plain ? "i686" : "SSE2", CurrentKernels().name);
    const int STREAMS = StreamCount();
    constexpr int MAX_CALLS = 400;
    TempDir dir;
    const std::wstring path = dir.File(L"random.bin");
    std::mt19937 rng(20261220);
    std::uniform_int_distribution<int> op(0, 3);
    int calls = 0;
    for (int s = 0; s < STREAMS; ++s) {
        const Bytes bytes = RandomStream(rng);
        WriteFileBytes(path, bytes);
        for (int bufsize : config.bufsizes) {
            SCOPED_TRACE(::testing::Message() << "stream " << s << " bufsize " << bufsize
                                              << " bytes " << HexDump(bytes));
            int encoding = 0;
            ReferenceReader reference =
                ReferenceFor(bytes, config.flags, bufsize, config.raw, &encoding);
            TextFile file;
            ASSERT_EQ(0, file.Open(path.c_str(), TF_READ, config.flags, bufsize));
            ASSERT_EQ(encoding, file.GetEncoding());
            if (config.raw && encoding == TF_ANSI)
                file.SetRawAnsi(true);
            static const wchar_t untouched[] = L"(untouched)";
            LineBlock line;
            line.p = BlockResize(nullptr, sizeof untouched);
            std::memcpy(line.p, untouched, sizeof untouched);
            std::wstring refWide = untouched;
            std::string refNarrow(reinterpret_cast<const char*>(untouched), sizeof untouched - 1);
            for (int call = 0; call < MAX_CALLS; ++call, ++calls) {
                if (op(rng) == 0) {
                    const int expected = reference.ReadChar();
                    ASSERT_EQ(expected, file.ReadChar()) << "call " << call;
                    if (expected < 0)
                        break;
                    continue;
                }
                const int expected = reference.ReadLine(&refWide, &refNarrow);
                ASSERT_EQ(expected, file.ReadLine(nullptr, &line.p)) << "call " << call;
                if (file.IsRawAnsi())
                    ASSERT_EQ(HexDump(bctest::ToBytes(refNarrow)),
                              HexDump(bctest::ToBytes(line.NarrowBytes())))
                        << "call " << call;
                else
                    ASSERT_EQ(Units(refWide), Units(line.Units())) << "call " << call;
                if (expected < 0)
                    break;
            }
        }
    }
    EXPECT_GT(calls, 2000); // the streams were really read, not cut short
}

INSTANTIATE_TEST_SUITE_P(
    Readers, RandomDifferentialTest,
    ::testing::Combine(
        ::testing::Values(Config{"Detected", 0, false, {2, 4096}},
                          Config{"Ansi", TF_ANSI, false, {1, 2, 3, 21, 4096}},
                          Config{"RawAnsi", TF_ANSI, true, {1, 3, 21, 4096}},
                          Config{"Utf8", TF_UTF8, false, {1, 2, 3, 21, 4096}},
                          Config{"Utf8KeepBom", TF_UTF8 | TF_KEEPBOM, false, {1, 4096}},
                          Config{"Utf16Le", TF_UTF16LE, false, {2, 4, 38, 4096}},
                          Config{"Utf16LeKeepBom", TF_UTF16LE | TF_KEEPBOM, false, {2, 4096}},
                          Config{"Utf16Be", TF_UTF16BE, false, {2, 4, 38, 4096}}),
        ::testing::Values(false, true)),
    [](const ::testing::TestParamInfo<std::tuple<Config, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Plain" : "_Sse2");
    });

// --- writers ----------------------------------------------------------------------------------

// Random texts for the writers: runs of ASCII of every length around the 16-unit steps, line
// feeds and carriage returns, characters that code page 1252 has, maps to a look-alike or lacks,
// and surrogates in pairs and alone.
std::wstring RandomText(std::mt19937& rng) {
    static const wchar_t others[] = {0x0A,   0x0D,   0x7F,   0x80,   0x81,   0x9F,   0xA0,
                                     0xE9,   0xFF,   0x100,  0x152,  0x3A9,  0x20AC, 0x4E00,
                                     0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0xFFFD, 0xFFFF, 0x01};
    std::uniform_int_distribution<int> longText(0, 15);
    std::uniform_int_distribution<int> pieces(0, longText(rng) == 0 ? 1500 : 40);
    std::uniform_int_distribution<int> runLength(0, 40);
    std::uniform_int_distribution<int> ascii(0x20, 0x7E);
    std::uniform_int_distribution<int> pick(0, sizeof others / sizeof others[0] - 1);
    std::wstring text;
    for (int n = pieces(rng); n > 0; --n) {
        for (int k = runLength(rng); k > 0; --k)
            text.push_back(static_cast<wchar_t>(ascii(rng)));
        text.push_back(others[pick(rng)]);
    }
    return text;
}

// What the writers put out for one run of text between line feeds, following the encoding rules
// one unit at a time (ANSI through the system's conversion of the runs between surrogates).
Bytes ReferenceRun(int encoding, const std::wstring& run, const char* defaultChar,
                   BOOL* usedDefault) {
    Bytes out;
    if (encoding == TF_ANSI) {
        // No look-alikes; a surrogate pair, or a surrogate alone, takes the default once.
        const std::string replacement = defaultChar ? defaultChar : "?";
        auto isSurrogate = [](wchar_t u) { return u >= 0xD800 && u <= 0xDFFF; };
        for (size_t i = 0; i < run.size();) {
            size_t end = i;
            while (end < run.size() && !isSurrogate(run[end]))
                ++end;
            if (end > i) {
                std::string bytes((end - i) * 2, '\0');
                BOOL used = FALSE;
                const int n = WideCharToMultiByte(
                    1252, WC_NO_BEST_FIT_CHARS, run.data() + i, static_cast<int>(end - i),
                    &bytes[0], static_cast<int>(bytes.size()), defaultChar, &used);
                if (used)
                    *usedDefault = TRUE;
                out.insert(out.end(), bytes.begin(), bytes.begin() + n);
            }
            if (end == run.size())
                break;
            const bool pair = run[end] <= 0xDBFF && end + 1 < run.size() &&
                              run[end + 1] >= 0xDC00 && run[end + 1] <= 0xDFFF;
            out.insert(out.end(), replacement.begin(), replacement.end());
            *usedDefault = TRUE;
            i = end + (pair ? 2 : 1);
        }
        return out;
    }
    for (size_t i = 0; i < run.size(); ++i) {
        int cp = static_cast<unsigned short>(run[i]);
        if (encoding == TF_UTF16BE) {
            out.push_back(static_cast<unsigned char>(cp >> 8));
            out.push_back(static_cast<unsigned char>(cp & 0xFF));
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Paired with a low surrogate behind it, or U+FFFD alone: the unit behind is then
            // written in its own right.
            const int v = i + 1 < run.size() ? static_cast<unsigned short>(run[i + 1]) : 0;
            if (v >= 0xDC00 && v <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (v - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        }
        if (cp < 0x80) {
            out.push_back(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<unsigned char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<unsigned char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<unsigned char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// The whole file for one WriteString of text, line feeds written as CR LF unless keepLf.
Bytes ReferenceFile(int encoding, const std::wstring& text, const char* defaultChar,
                    BOOL* usedDefault, bool keepLf) {
    static const Bytes marks[] = {{}, {}, {0xFF, 0xFE}, {0xFE, 0xFF}, {0xEF, 0xBB, 0xBF}};
    if (encoding == TF_ANSI && !text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
        // A high surrogate that ends the text waits for a next write and goes out at the close,
        // which has no flag to tell of its default.
        const std::string replacement = defaultChar ? defaultChar : "?";
        const Bytes file = ReferenceFile(encoding, text.substr(0, text.size() - 1), defaultChar,
                                         usedDefault, keepLf);
        return Concat(file, Bytes(replacement.begin(), replacement.end()));
    }
    Bytes file = marks[encoding];
    if (keepLf)
        return Concat(file, ReferenceRun(encoding, text, defaultChar, usedDefault));
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find(L'\n', start);
        const std::wstring run = text.substr(start, lf == std::wstring::npos ? lf : lf - start);
        file = Concat(file, ReferenceRun(encoding, run, defaultChar, usedDefault));
        if (lf == std::wstring::npos)
            break;
        file = Concat(file, ReferenceRun(encoding, L"\r\n", defaultChar, usedDefault));
        start = lf + 1;
    }
    return file;
}

struct WriterConfig {
    const char* name;
    int encoding;
    const char* defaultChar; // for ANSI: none is the system's own
    bool keepLf = false;
};

void PrintTo(const WriterConfig& c, std::ostream* os) {
    *os << c.name;
}

class RandomWriterTest : public ::testing::TestWithParam<std::tuple<WriterConfig, bool>> {
protected:
    // Random texts from rng, each written at three buffer sizes by write(file, text, &anyDefault):
    // every file and its default flag are what the reference writer gives for the text.
    template <typename Write> void ExpectReferenceFiles(int texts, std::mt19937& rng, Write write) {
        const WriterConfig& config = std::get<0>(GetParam());
        TempDir dir;
        const std::wstring path = dir.File(L"random.txt");
        for (int t = 0; t < texts; ++t) {
            const std::wstring text = RandomText(rng);
            BOOL expectedDefault = FALSE;
            const Bytes expected = ReferenceFile(config.encoding, text, config.defaultChar,
                                                 &expectedDefault, config.keepLf);
            for (int bufsize : {1, 7, 4096}) {
                SCOPED_TRACE(::testing::Message()
                             << "text " << t << " bufsize " << bufsize << " units " << Units(text));
                TextFile file;
                ASSERT_EQ(0,
                          file.Open(path.c_str(), TF_WRITE,
                                    config.encoding | (config.keepLf ? TF_KEEPLF : 0u), bufsize));
                file.SetDefaultChar(config.defaultChar);
                BOOL anyDefault = FALSE;
                write(file, text, &anyDefault);
                if (HasFatalFailure())
                    return;
                ASSERT_EQ(0, file.Close());
                ASSERT_EQ(HexDump(expected), HexDump(bctest::ReadFileBytes(path)));
                ASSERT_EQ(expectedDefault, anyDefault);
            }
        }
    }
};

TEST_P(RandomWriterTest, WritesWhatTheEncodingRulesGive) {
    const bool plain = std::get<1>(GetParam());
    if (!plain && !TextKernelsSse2Available())
        GTEST_SKIP() << "this processor has no SSE2";
    const KernelBuild build(plain);
    std::mt19937 rng(20261221);
    ExpectReferenceFiles(300, rng, [](TextFile& file, const std::wstring& text, BOOL* usedDefault) {
        ASSERT_EQ(0, file.WriteString(usedDefault, text.c_str()));
    });
}

// The same texts cut at random places into writes of every kind (a WriteString, an empty one, one
// WriteChar a unit, a code point for a surrogate pair), so that surrogate pairs, lone surrogates
// and line feeds fall on both sides of the cuts: the file is the one that one WriteString gives,
// and the writes' flags together tell of the default as that one's does.
TEST_P(RandomWriterTest, WritesInPiecesWhatOneWriteGives) {
    const bool plain = std::get<1>(GetParam());
    if (!plain && !TextKernelsSse2Available())
        GTEST_SKIP() << "this processor has no SSE2";
    const KernelBuild build(plain);
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> pieceLength(0, 12);
    std::uniform_int_distribution<int> way(0, 3);
    const auto writeInPieces = [&](TextFile& file, const std::wstring& text, BOOL* anyDefault) {
        // The mark goes out with the first write: an empty text is still written once.
        if (text.empty()) {
            ASSERT_EQ(0, file.WriteString(anyDefault, L""));
        }
        for (size_t at = 0; at < text.size();) {
            const size_t n = std::min(text.size() - at, static_cast<size_t>(pieceLength(rng)));
            const std::wstring piece = text.substr(at, n);
            BOOL usedDefault = FALSE;
            const int kind = way(rng);
            if (kind <= 1) {
                ASSERT_EQ(0, file.WriteString(&usedDefault, piece.c_str())) << "at " << at;
                *anyDefault |= usedDefault;
            } else {
                for (size_t i = 0; i < piece.size(); ++i) {
                    int ch = static_cast<unsigned short>(piece[i]);
                    const int low = i + 1 < piece.size() ? piece[i + 1] : 0;
                    if (kind == 3 && ch >= 0xD800 && ch <= 0xDBFF && low >= 0xDC00 &&
                        low <= 0xDFFF) {
                        ch = 0x10000 + ((ch - 0xD800) << 10) + (low - 0xDC00);
                        ++i;
                    }
                    usedDefault = FALSE;
                    ASSERT_EQ(0, file.WriteChar(&usedDefault, ch)) << "at " << at + i;
                    *anyDefault |= usedDefault;
                }
            }
            at += n;
        }
    };
    ExpectReferenceFiles(150, rng, writeInPieces);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, RandomWriterTest,
    ::testing::Combine(::testing::Values(WriterConfig{"Ansi", TF_ANSI, nullptr},
                                         WriterConfig{"AnsiDefaultText", TF_ANSI, "#"},
                                         WriterConfig{"AnsiKeepLf", TF_ANSI, nullptr, true},
                                         WriterConfig{"Utf16Be", TF_UTF16BE, nullptr},
                                         WriterConfig{"Utf8", TF_UTF8, nullptr},
                                         WriterConfig{"Utf8KeepLf", TF_UTF8, nullptr, true}),
                       ::testing::Values(false, true)),
    [](const ::testing::TestParamInfo<std::tuple<WriterConfig, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Plain" : "_Sse2");
    });

// --- the line and table kernels on their own
// ------------------------------------------------------

// Inputs for the kernels that widen and narrow through a table: every byte or unit that the
// vector paths treat apart (line feeds, 0, 0x7F to 0xA0, 0xFF to 0x100), runs of the kind they
// copy, and lengths around their 16-element steps.
template <typename Unit> std::vector<Unit> RandomUnits(std::mt19937& rng, int maxValue) {
    static const int edges[] = {0x00, 0x0A, 0x0D, 0x7F, 0x80, 0x9F, 0xA0, 0xFF, 0x100, 0xD800};
    std::uniform_int_distribution<int> length(0, 70);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> any(0, maxValue);
    std::uniform_int_distribution<int> latin(0x20, 0xFF);
    std::uniform_int_distribution<int> pick(0, sizeof edges / sizeof edges[0] - 1);
    std::vector<Unit> units(static_cast<size_t>(length(rng)));
    for (Unit& u : units) {
        const int k = kind(rng);
        const int v = k < 6 ? latin(rng) : k < 8 ? edges[pick(rng)] : any(rng);
        u = static_cast<Unit>(std::min(v, maxValue));
    }
    return units;
}

// A byte table that keeps ASCII, and 0xA0 to 0xFF too when latin1Upper is set; the other bytes
// get arbitrary units.
std::vector<wchar_t> RandomByteTable(std::mt19937& rng, bool latin1Upper) {
    std::vector<wchar_t> table(256);
    std::uniform_int_distribution<int> any(1, 0xFFFF);
    for (int b = 0; b < 256; ++b)
        table[b] = static_cast<wchar_t>(b < 0x80 || (latin1Upper && b >= 0xA0) ? b : any(rng));
    return table;
}

// A unit table that keeps ASCII (and 0xA0 to 0xFF when latin1Upper is set), gives the units of
// how's default range the default byte, and the other units bytes, the default-character flag or
// "not by table" at random.
std::vector<std::uint16_t> RandomUnitTable(std::mt19937& rng, bool latin1Upper,
                                           const TableNarrowing& how) {
    std::vector<std::uint16_t> table(0x10000);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int u = 0; u < 0x10000; ++u) {
        const int k = kind(rng);
        const int flags = k == 0   ? TableNarrowing::NOT_BY_TABLE
                          : k == 1 ? TableNarrowing::TAKES_DEFAULT
                                   : 0;
        table[u] = static_cast<std::uint16_t>(
            u < 0x80 || (latin1Upper && u >= 0xA0 && u <= 0xFF) ? u : flags | byte(rng));
        if (u >= how.defaultFirst && u <= how.defaultLast)
            table[u] = static_cast<std::uint16_t>(TableNarrowing::TAKES_DEFAULT | how.defaultByte);
    }
    return table;
}

int ReferenceWidenToLineEnd(const std::vector<unsigned char>& s, const wchar_t* table,
                            std::vector<std::uint16_t>* out) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == LF)
            return static_cast<int>(i);
        out->push_back(static_cast<std::uint16_t>(table[s[i]]));
    }
    return static_cast<int>(s.size());
}

int ReferenceNarrowWithTable(const std::vector<std::uint16_t>& units, int room,
                             const TableNarrowing& how, std::vector<unsigned char>* out,
                             bool* usedDefault) {
    int i = 0;
    for (; i < static_cast<int>(units.size()) && i < room; ++i) {
        const std::uint16_t entry = how.table[units[i]];
        if (entry & how.stopMask)
            break;
        if (entry & TableNarrowing::TAKES_DEFAULT)
            *usedDefault = true;
        out->push_back(static_cast<unsigned char>(entry));
    }
    return i;
}

// The parameter: the plain build (true) or the SSE2 one, in use for the whole test.
class LineKernelTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!GetParam() && !TextKernelsSse2Available())
            GTEST_SKIP() << "this processor has no SSE2";
        build_.emplace(GetParam());
    }

private:
    std::optional<KernelBuild> build_;
};

TEST_P(LineKernelTest, WideningStopsAtTheLineEndAndAgreesWithTheTable) {
    std::mt19937 rng(20261222);
    for (const bool latin1Upper : {false, true}) {
        const std::vector<wchar_t> table = RandomByteTable(rng, latin1Upper);
        for (int t = 0; t < 20000; ++t) {
            const auto bytes = RandomUnits<unsigned char>(rng, 0xFF);
            std::vector<std::uint16_t> expected;
            const int end = ReferenceWidenToLineEnd(bytes, table.data(), &expected);
            std::vector<std::uint16_t> out(bytes.size() + 1, 0xEEEE);
            const int got =
                CurrentKernels().widenToLineEnd(bytes.data(), static_cast<int>(bytes.size()),
                                                table.data(), latin1Upper, out.data());
            ASSERT_EQ(end, got) << "latin1Upper " << latin1Upper << " case " << t;
            out.resize(static_cast<size_t>(got));
            ASSERT_EQ(expected, out) << "latin1Upper " << latin1Upper << " case " << t;
        }
    }
}

TEST_P(LineKernelTest, NarrowingStopsWhereTheTableSaysAndAtTheRoom) {
    std::mt19937 rng(20261223);
    std::uniform_int_distribution<int> roomDist(0, 80);
    // Without a default range, and with ranges across 0x100, just above it and far above it.
    const std::uint16_t ranges[][2] = {{1, 0}, {0x80, 0x2FF}, {0x100, 0x3FF}, {0x4E00, 0x9FFF}};
    for (const bool latin1Upper : {false, true}) {
        for (const auto& range : ranges) {
            if (latin1Upper && range[0] < 0x100 && range[0] <= range[1])
                continue; // such a table keeps 0xA0 to 0xFF as they are
            TableNarrowing how{nullptr, 0, latin1Upper, range[0], range[1], '?'};
            const std::vector<std::uint16_t> table = RandomUnitTable(rng, latin1Upper, how);
            how.table = table.data();
            for (const std::uint16_t stopMask :
                 {TableNarrowing::NOT_BY_TABLE,
                  static_cast<std::uint16_t>(TableNarrowing::NOT_BY_TABLE |
                                             TableNarrowing::TAKES_DEFAULT)}) {
                how.stopMask = stopMask;
                for (int t = 0; t < 10000; ++t) {
                    const auto units = RandomUnits<std::uint16_t>(rng, 0xFFFF);
                    const int room = roomDist(rng);
                    std::vector<unsigned char> expected;
                    bool expectedDefault = false;
                    const int n =
                        ReferenceNarrowWithTable(units, room, how, &expected, &expectedDefault);
                    std::vector<unsigned char> out(static_cast<size_t>(room) + 1, 0xEE);
                    bool usedDefault = false;
                    const int got = CurrentKernels().narrowWithTable(
                        units.data(), static_cast<int>(units.size()), how, out.data(), room,
                        &usedDefault);
                    SCOPED_TRACE(::testing::Message()
                                 << "latin1Upper " << latin1Upper << " range " << range[0]
                                 << " stop " << stopMask << " case " << t);
                    ASSERT_EQ(n, got);
                    ASSERT_EQ(0xEE, out[static_cast<size_t>(room)]); // nothing beyond the room
                    out.resize(static_cast<size_t>(got));
                    ASSERT_EQ(expected, out);
                    ASSERT_EQ(expectedDefault, usedDefault);
                }
            }
        }
    }
}

TEST_P(LineKernelTest, CopyingStopsAtTheFirstLineFeed) {
    std::mt19937 rng(20261224);
    for (int t = 0; t < 20000; ++t) {
        // As bytes, and as the units of those bytes taken in pairs (an odd last byte is left out).
        const auto bytes = RandomUnits<unsigned char>(rng, 0xFF);
        const int count = static_cast<int>(bytes.size());
        for (const std::uint16_t value : {std::uint16_t{LF}, std::uint16_t{LF << 8}}) {
            const int units = count / 2;
            int expected = units;
            for (int i = 0; i < units; ++i) {
                if ((bytes[2 * i] | (bytes[2 * i + 1] << 8)) == value) {
                    expected = i;
                    break;
                }
            }
            std::vector<unsigned char> out(bytes.size() + 1, 0xEE);
            ASSERT_EQ(expected, CurrentKernels().copyToUnit(bytes.data(), units, value, out.data()))
                << "case " << t;
            ASSERT_TRUE(std::equal(bytes.begin(), bytes.begin() + 2 * expected, out.begin()));
            std::vector<unsigned char> swapped(bytes.size() + 1, 0xEE);
            ASSERT_EQ(expected, CurrentKernels().copySwappedToUnit(bytes.data(), units, value,
                                                                   swapped.data()))
                << "case " << t;
            for (int i = 0; i < expected; ++i) {
                ASSERT_EQ(bytes[2 * i], swapped[2 * i + 1]) << "case " << t;
                ASSERT_EQ(bytes[2 * i + 1], swapped[2 * i]) << "case " << t;
            }
        }
        const auto lf = std::find(bytes.begin(), bytes.end(), LF);
        std::vector<unsigned char> out(bytes.size() + 1, 0xEE);
        ASSERT_EQ(lf - bytes.begin(),
                  CurrentKernels().copyToByte(bytes.data(), count, LF, out.data()))
            << "case " << t;
        ASSERT_TRUE(std::equal(bytes.begin(), lf, out.begin())) << "case " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, LineKernelTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Plain" : "Sse2");
                         });

} // namespace
