// SPDX-License-Identifier: MIT
// One byte tested for a hex digit, either case, without a table: for the
// vector loops, which meet single bytes only at a block's edge.
#ifndef VELK_CODEC_HEX_DIGIT_H
#define VELK_CODEC_HEX_DIGIT_H

inline bool isHexDigit(unsigned c)
{
    return (c - '0') <= 9 || ((c | 0x20) - 'a') <= 5;
}

#endif
