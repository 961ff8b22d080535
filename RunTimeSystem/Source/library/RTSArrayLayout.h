// The dynamic-array headers and element descriptor that compiled code and the array routines
// share.
#pragma once

// One-dimensional array header, 36 bytes.
#define DA_DATA 0           /* element with the lower bound: header + DA_INLINE, or block + 4 */
#define DA_LOWER 4          /* inclusive */
#define DA_UPPER 8          /* exclusive */
#define DA_INLINE 12        /* inline element storage */
#define DA_BYTES 12         /* in a heap block: count x element size */
#define DA_CAPACITY 16      /* in a heap block: 2^k - 4; 0 = no block owned */
#define DA_ELEMENTS 20      /* ArrayElementDescriptor of arrays with element routines */
#define DA_HEADER_SIZE 36
#define DA_INLINE_BYTES 24
#define DA_BLOCK_DATA 4     /* elements start this far into a block */
#define DA_MIN_GROW_BYTES 48 /* the plain resize takes blocks of at least 64 bytes */

// ArrayElementDescriptor: the element routines compiled code supplies.
#define ED_INITIALIZE 8
#define ED_DESTROY 16
#define ED_COPY 20

// One-word-element array header, 12 bytes; a heap block holds its size 2^k in word 0.
#define DW_DATA 0           /* header + DW_INLINE, or block + 4 */
#define DW_UPPER 4          /* inclusive */
#define DW_INLINE 8
#define DW_HEADER_SIZE 12
#define DW_MIN_BLOCK_BYTES 60 /* blocks of at least 64 bytes */

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>
extern "C" {
struct RTSDynamicArray1DHeader {
  uint8_t *data;
  int32_t lower, upper;
  union {
    uint8_t inlineArea[DA_INLINE_BYTES];
    struct {
      uint32_t bytes, capacity;
      const void *elements;
    } heap;
  };
};
static_assert(offsetof(RTSDynamicArray1DHeader, data) == DA_DATA);
static_assert(offsetof(RTSDynamicArray1DHeader, lower) == DA_LOWER);
static_assert(offsetof(RTSDynamicArray1DHeader, upper) == DA_UPPER);
static_assert(offsetof(RTSDynamicArray1DHeader, inlineArea) == DA_INLINE);
static_assert(offsetof(RTSDynamicArray1DHeader, heap.bytes) == DA_BYTES);
static_assert(offsetof(RTSDynamicArray1DHeader, heap.capacity) == DA_CAPACITY);
static_assert(offsetof(RTSDynamicArray1DHeader, heap.elements) == DA_ELEMENTS);
static_assert(sizeof(RTSDynamicArray1DHeader) == DA_HEADER_SIZE);

struct RTSDynamicArray1W1DHeader {
  uint32_t *data;
  int32_t upper;
  uint32_t inlineWord;
};
static_assert(offsetof(RTSDynamicArray1W1DHeader, upper) == DW_UPPER);
static_assert(offsetof(RTSDynamicArray1W1DHeader, inlineWord) == DW_INLINE);
static_assert(sizeof(RTSDynamicArray1W1DHeader) == DW_HEADER_SIZE);
}
#endif
