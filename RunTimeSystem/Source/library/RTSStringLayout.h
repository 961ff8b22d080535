// The string header that compiled code and the string routines share.
#pragma once

#define STR_LENGTH 0        /* UTF-16 code units */
#define STR_CHARS 4         /* address of unit 1: the inline area or 4 bytes into a block */
#define STR_CAPACITY 8      /* bytes of character storage; 0 = nothing owned */
#define STR_INLINE 12       /* inline area, sized by compiled code */

#define STR_BLOCK_DATA 4    /* the characters start this far into a block of 2^k bytes */
#define STR_COPY_FORM 0xFFFFFFFF   /* assign: esi is a source header, copied */
#define STR_MOVE_FORM 0xFFFFFFFE   /* assign: esi is a source header, moved */
#define STR_WORD_COPY_MIN 16       /* above this many units, copies move 32-bit words */
#define STR_MAX_UNITS 536870910    /* the most units that a block of 2^30 bytes holds */


#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>
extern "C" {
struct RTSStringHeader {
  uint32_t length;
  uint16_t *characters;
  uint32_t capacity;
};
static_assert(offsetof(RTSStringHeader, length) == STR_LENGTH);
static_assert(offsetof(RTSStringHeader, characters) == STR_CHARS);
static_assert(offsetof(RTSStringHeader, capacity) == STR_CAPACITY);
static_assert(sizeof(RTSStringHeader) == STR_INLINE);
}
#endif
