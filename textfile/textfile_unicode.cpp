/*
 * Picks the shortest UTF-8 form by testing the ranges in ascending order, so each branch relies on
 * the earlier ones having returned.
 */
#include "textfile_unicode.h"

int EncodeUTF8(int cp, unsigned char out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 + (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 + (cp & 0x3F));
        return 2;
    }
    if (cp < FIRST_SUPPLEMENTARY) {
        // U+20AC gives E2 82 AC: the top four bits, then six bits a byte.
        out[0] = static_cast<unsigned char>(0xE0 + (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 + ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 + (cp & 0x3F));
        return 3;
    }
    // Nothing checks the upper limit here; 0x10FFFF gives F4 8F BF BF.
    out[0] = static_cast<unsigned char>(0xF0 + (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 + ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 + ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 + (cp & 0x3F));
    return 4;
}
