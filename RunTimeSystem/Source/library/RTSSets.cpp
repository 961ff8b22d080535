// The tree work of the HGSet4 sets, run on the worker's native stack while the register-level
// routines hold the set's lock (see RTSSets.S), and the two test functions of the sets.
//
// A set is a tree of 28-byte pool chunks.  Leaves hold up to seven sorted values; interior
// blocks {c0, k0, c1, k1, c2, k2, c3} hold two to four children, ki being the largest value
// under ci (the last used child's key is 0xFFFFFFFF, c3 has no key word).  The field f in bits
// 2 to 4 of a chunk's header word is (n + 1) mod 8 for a leaf of n values and 1 for an interior
// block (whose word 0 is never 0); the root's header also carries the set's lock in bit 1.
#include <cstdint>
#include <cstdio>
#include "RTSCCode.h"
#include "RTSConsole.h"
#include "RTSRecords.h"
#include "library/RTSSetLayout.h"
#include "memory/RTSMemory.h"
#include "foreign/ForeignFunctions.h"

namespace {

using Block = uint32_t *;
constexpr uint32_t kTop = 0xFFFFFFFF;

inline RTSC_CODE Block B(uint32_t address) { return reinterpret_cast<Block>(address); }
inline RTSC_CODE uint32_t A(Block b) { return reinterpret_cast<uint32_t>(b); }
inline RTSC_CODE uint32_t FieldOf(uint32_t header) { return (header >> SET_FIELD_SHIFT) & 7; }
inline RTSC_CODE uint32_t WithField(uint32_t header, uint32_t f) {
  return (header & ~uint32_t(SET_FIELD_MASK)) | (f << SET_FIELD_SHIFT);
}
inline RTSC_CODE uint32_t Field(Block b) { return FieldOf(b[-1]); }
inline RTSC_CODE void SetField(Block b, uint32_t f) { b[-1] = WithField(b[-1], f); }
inline RTSC_CODE uint32_t CountOf(uint32_t f) { return (f + 7) & 7; }
inline RTSC_CODE uint32_t LeafField(uint32_t n) { return (n + 1) & 7; }
inline RTSC_CODE bool IsInterior(Block b, uint32_t f) { return f == 1 && b[0] != 0; }

// Children and keys of an interior block.
inline RTSC_CODE Block Child(Block b, int i) { return B(b[2 * i]); }
inline RTSC_CODE uint32_t Key(Block b, int i) { return i < 3 ? b[2 * i + 1] : kTop; }
inline RTSC_CODE void SetKey(Block b, int i, uint32_t k) {
  if (i < 3) b[2 * i + 1] = k;
}
inline RTSC_CODE int Children(Block b) { return b[6] ? 4 : b[4] ? 3 : 2; }
inline RTSC_CODE int ChildFor(Block b, uint32_t v) {
  if (v <= b[1]) return 0;
  if (v <= b[3]) return 1;
  if (v <= b[5]) return 2;
  return 3;
}

RTSC_CODE Block NewBlock(PoolRecord *pool) {
  Block b = B(RTSC_PoolNew(SET_BLOCK_BYTES, pool));
  for (int i = 0; i < 7; i++) b[i] = 0;
  return b;
}
// The header's set bits go back to the pool's own value before the chunk does.
RTSC_CODE void FreeBlock(Block b) {
  b[-1] = (b[-1] & ~uint32_t(SET_FIELD_MASK | SET_LOCK_BIT)) | SET_POOL_LOW_BITS;
  RTSC_PoolFree(A(b), SET_BLOCK_BYTES);
}
RTSC_CODE Block NewInterior(PoolRecord *pool, uint32_t c0, uint32_t k0, uint32_t c1) {
  Block b = NewBlock(pool);
  b[0] = c0;
  b[1] = k0;
  b[2] = c1;
  b[3] = kTop;
  SetField(b, 1);
  return b;
}

// Inserts v into a leaf of n < 7 values: 1 when present, else 0 (the caller sets f).
RTSC_CODE uint32_t LeafInsert(Block b, uint32_t n, uint32_t v) {
  int i = int(n);
  while (i > 0 && b[i - 1] > v) {
    b[i] = b[i - 1];
    --i;
  }
  if (i > 0 && b[i - 1] == v) {
    for (; i < int(n); i++) b[i] = b[i + 1];
    b[n] = 0;
    return 1;
  }
  b[i] = v;
  return 0;
}
RTSC_CODE int LeafFind(Block b, uint32_t n, uint32_t v) {
  for (uint32_t i = 0; i < n; i++)
    if (b[i] == v) return int(i);
  return -1;
}
// Removes value i of a leaf of n values, the whole tail moving down.
RTSC_CODE void LeafRemove(Block b, uint32_t n, int i) {
  for (; i < 6; i++) b[i] = b[i + 1];
  b[6] = 0;
  (void)n;
}

// Child i + 1 := c with key k (the old key of i moves with it); the key of i becomes s.
RTSC_CODE void InsertAfter(Block parent, int i, uint32_t s, Block c) {
  int n = Children(parent);
  for (int j = n - 1; j > i; j--) {
    parent[2 * (j + 1)] = parent[2 * j];
    SetKey(parent, j + 1, Key(parent, j));
  }
  parent[2 * (i + 1)] = A(c);
  SetKey(parent, i + 1, Key(parent, i));
  SetKey(parent, i, s);
}
// Removes child i >= 1; its key goes to child i - 1, which took over its values.
RTSC_CODE void RemoveChild(Block parent, int i) {
  int n = Children(parent);
  SetKey(parent, i - 1, Key(parent, i));
  for (int j = i; j < n - 1; j++) {
    parent[2 * j] = parent[2 * (j + 1)];
    SetKey(parent, j, Key(parent, j + 1));
  }
  parent[2 * (n - 1)] = 0;
  SetKey(parent, n - 2, kTop);
  if (n - 1 < 3) SetKey(parent, n - 1, n - 1 == 2 ? 0 : kTop);
}

// Splits a full leaf (7 values) of parent's child i around v (absent).
RTSC_CODE void SplitLeaf(Block parent, int i, Block leaf, uint32_t v, PoolRecord *pool) {
  Block c = NewBlock(pool);
  uint32_t l[8];
  for (int j = 0; j < 7; j++) l[j] = leaf[j];
  uint32_t s;
  if (v > l[3]) {
    s = l[3];
    c[0] = l[4], c[1] = l[5], c[2] = l[6], c[3] = 0;
    LeafInsert(c, 3, v);
  } else {
    c[0] = l[3], c[1] = l[4], c[2] = l[5], c[3] = l[6];
    if (v > l[2]) {
      leaf[3] = v;
      s = v;
    } else {
      leaf[3] = 0;
      LeafInsert(leaf, 3, v);
      s = l[2];
    }
  }
  for (int j = 4; j < 7; j++) leaf[j] = 0;
  SetField(leaf, 5);
  SetField(c, 5);
  InsertAfter(parent, i, s, c);
}

// Splits a 4-child interior child i of parent.
RTSC_CODE Block SplitInterior(Block parent, int i, Block b, PoolRecord *pool) {
  uint32_t k1 = b[3];
  Block d = NewInterior(pool, b[4], b[5], b[6]);
  b[3] = kTop;
  b[4] = b[5] = b[6] = 0;
  InsertAfter(parent, i, k1, d);
  return d;
}

// Gives an interior child i of parent (with two children) a third, or merges it with a
// sibling; returns the block to descend into.
RTSC_CODE Block Widen(Block parent, int i, Block b) {
  if (i > 0) {
    Block left = Child(parent, i - 1);
    int n = Children(left);
    if (n >= 3) {
      // The left sibling's last child moves over.
      uint32_t moved = left[2 * (n - 1)];
      b[6] = 0;
      b[5] = 0;
      b[4] = b[2];
      b[5] = kTop;
      b[3] = b[1];
      b[2] = b[0];
      b[1] = Key(parent, i - 1);
      b[0] = moved;
      SetKey(parent, i - 1, Key(left, n - 2));
      left[2 * (n - 1)] = 0;
      SetKey(left, n - 2, kTop);
      if (n - 1 == 2) left[5] = 0;
      return b;
    }
    // Merge into the left sibling (two children).
    left[3] = Key(parent, i - 1);
    left[4] = b[0];
    left[5] = b[1];
    left[6] = b[2];
    RemoveChild(parent, i);
    FreeBlock(b);
    return left;
  }
  Block right = Child(parent, 1);
  int n = Children(right);
  if (n >= 3) {
    b[4] = right[0];
    b[5] = kTop;
    b[3] = Key(parent, 0);
    SetKey(parent, 0, right[1]);
    for (int j = 0; j < 5; j++) right[j] = right[j + 2];
    right[5] = n - 1 == 3 ? kTop : 0;
    right[6] = 0;
    if (n - 1 == 2) right[3] = kTop;
    return b;
  }
  b[3] = Key(parent, 0);
  b[4] = right[0];
  b[5] = right[1];
  b[6] = right[2];
  RemoveChild(parent, 1);
  FreeBlock(right);
  return b;
}

RTSC_CODE uint32_t CountValues(Block b) {
  uint32_t f = Field(b);
  if (!IsInterior(b, f)) return CountOf(f);
  uint32_t n = 0;
  for (int i = 0; i < 4; i++)
    if (b[2 * i]) n += CountValues(Child(b, i));
  return n;
}

// Every block below b goes back to its pool.
RTSC_CODE void FreeBelow(Block b) {
  for (int i = 0; i < 4; i++) {
    Block c = Child(b, i);
    if (c == nullptr) continue;
    if (IsInterior(c, Field(c))) FreeBelow(c);
    FreeBlock(c);
  }
}

RTSC_CODE void Release(Block root, uint32_t header, uint32_t f) {
  __atomic_store_n(&root[-1], WithField(header, f), __ATOMIC_RELEASE);
}

// The enumerator goes down from b to its leftmost leaf, recording the path.
RTSC_CODE void Descend(uint32_t *e, Block b, uint32_t *cell) {
  int32_t &depth = reinterpret_cast<int32_t &>(e[SET_ENUM_DEPTH]);
  while (IsInterior(b, Field(b))) {
    b = Child(b, 0);
    e[++depth] = A(b);
  }
  e[SET_ENUM_POSITION] = 0;
  *cell = b[0];
}

[[noreturn]] RTSC_CODE void SanityFailure(const char *format, uint32_t a, uint32_t b) {
  RTSC_InternalFailureHeader();
  RTSC_printf(format, a, b);
  RTSC_Exit(17);
}

}  // namespace

extern "C" {

RTSC_CODE uint32_t RTSC_Set4New(PoolRecord *pool) {
  // The field and lock bits of a chunk header are the pool address's low bits 1 to 4, which
  // every pool record leaves at 0010.
  if ((reinterpret_cast<uint32_t>(pool) & SET_POOL_ALIGN_MASK) != SET_POOL_LOW_BITS)
    RTSC_C_Disaster(L"HGSet4 block from a pool whose record is not 4 past a 32-byte boundary");
  Block root = NewBlock(pool);
  SetField(root, 1);
  return A(root);
}

RTSC_CODE uint32_t RTSC_Set4Add(uint32_t rootAddress, uint32_t v, uint32_t header,
                                PoolRecord *pool) {
  Block root = B(rootAddress);
  uint32_t f = FieldOf(header);
  uint32_t result = 0;
  if (!IsInterior(root, f)) {
    uint32_t n = CountOf(f);
    if (n < 7) {
      result = LeafInsert(root, n, v);
      if (!result) f = LeafField(n + 1);
    } else if (LeafFind(root, 7, v) >= 0) {
      result = 1;
    } else {
      uint32_t all[8];
      for (int j = 0; j < 7; j++) all[j] = root[j];
      all[7] = 0;
      LeafInsert(all, 7, v);
      Block a = NewBlock(pool), b = NewBlock(pool);
      for (int j = 0; j < 4; j++) a[j] = all[j], b[j] = all[j + 4];
      SetField(a, 5);
      SetField(b, 5);
      root[0] = A(a);
      root[1] = a[3];
      root[2] = A(b);
      root[3] = kTop;
      root[4] = root[5] = root[6] = 0;
      f = 1;
    }
    Release(root, header, f);
    return result;
  }
  Block b = root;
  if (Children(root) == 4) {
    Block e = NewInterior(pool, root[0], root[1], root[2]);
    Block g = NewInterior(pool, root[4], root[5], root[6]);
    uint32_t k1 = root[3];
    root[0] = A(e);
    root[1] = k1;
    root[2] = A(g);
    root[3] = kTop;
    root[4] = root[5] = root[6] = 0;
  }
  for (;;) {
    int i = ChildFor(b, v);
    Block c = Child(b, i);
    uint32_t cf = Field(c);
    if (IsInterior(c, cf)) {
      if (Children(c) == 4) {
        SplitInterior(b, i, c, pool);
        if (v > Key(b, i)) c = Child(b, i + 1);
      }
      b = c;
      continue;
    }
    uint32_t n = CountOf(cf);
    if (n < 7) {
      result = LeafInsert(c, n, v);
      if (!result) SetField(c, LeafField(n + 1));
    } else if (LeafFind(c, 7, v) >= 0) {
      result = 1;
    } else {
      SplitLeaf(b, i, c, v, pool);
    }
    break;
  }
  Release(root, header, f);
  return result;
}

RTSC_CODE uint32_t RTSC_Set4Delete(uint32_t rootAddress, uint32_t v, uint32_t header) {
  Block root = B(rootAddress);
  uint32_t f = FieldOf(header);
  uint32_t result = 1;
  if (!IsInterior(root, f)) {
    uint32_t n = CountOf(f);
    int at = LeafFind(root, n, v);
    if (at >= 0) {
      LeafRemove(root, n, at);
      f = LeafField(n - 1);
      result = 0;
    }
    Release(root, header, f);
    return result;
  }
  if (Children(root) == 2) {
    Block c0 = Child(root, 0), c1 = Child(root, 1);
    uint32_t f0 = Field(c0), f1 = Field(c1);
    if (!IsInterior(c0, f0)) {
      uint32_t n0 = CountOf(f0), n1 = CountOf(f1);
      int a0 = LeafFind(c0, n0, v), a1 = a0 >= 0 ? -1 : LeafFind(c1, n1, v);
      if (a0 < 0 && a1 < 0) {
        Release(root, header, f);
        return 1;
      }
      if (n0 + n1 <= 8) {
        uint32_t all[8], k = 0;
        for (uint32_t j = 0; j < n0; j++)
          if (int(j) != a0) all[k++] = c0[j];
        for (uint32_t j = 0; j < n1; j++)
          if (int(j) != a1) all[k++] = c1[j];
        for (uint32_t j = 0; j < 7; j++) root[j] = j < k ? all[j] : 0;
        FreeBlock(c0);
        FreeBlock(c1);
        Release(root, header, LeafField(k));
        return 0;
      }
    } else if (Children(c0) == 2 && Children(c1) == 2) {
      uint32_t k0 = root[1];
      root[0] = c0[0];
      root[1] = c0[1];
      root[2] = c0[2];
      root[3] = k0;
      root[4] = c1[0];
      root[5] = c1[1];
      root[6] = c1[2];
      FreeBlock(c0);
      FreeBlock(c1);
    }
  }
  Block b = root;
  for (;;) {
    int i = ChildFor(b, v);
    Block c = Child(b, i);
    uint32_t cf = Field(c);
    if (IsInterior(c, cf)) {
      if (Children(c) == 2) c = Widen(b, i, c);
      b = c;
      continue;
    }
    uint32_t n = CountOf(cf);
    int at = LeafFind(c, n, v);
    if (at < 0) break;
    result = 0;
    LeafRemove(c, n, at);
    if (n > 4) {
      SetField(c, LeafField(n - 1));
      break;
    }
    // Three values left: borrow from a sibling with more than four, else merge with it.
    if (i > 0) {
      Block left = Child(b, i - 1);
      uint32_t nl = CountOf(Field(left));
      if (nl > 4) {
        for (int j = 3; j > 0; j--) c[j] = c[j - 1];
        c[0] = left[nl - 1];
        left[nl - 1] = 0;
        SetField(left, LeafField(nl - 1));
        SetKey(b, i - 1, left[nl - 2]);
        SetField(c, LeafField(4));
      } else {
        for (int j = 0; j < 3; j++) left[nl + j] = c[j];
        SetField(left, LeafField(nl + 3));
        RemoveChild(b, i);
        FreeBlock(c);
      }
    } else {
      Block right = Child(b, 1);
      uint32_t nr = CountOf(Field(right));
      if (nr > 4) {
        c[3] = right[0];
        SetKey(b, 0, right[0]);
        LeafRemove(right, nr, 0);
        SetField(right, LeafField(nr - 1));
        SetField(c, LeafField(4));
      } else {
        for (uint32_t j = 0; j < nr; j++) c[3 + j] = right[j];
        SetField(c, LeafField(3 + nr));
        RemoveChild(b, 1);
        FreeBlock(right);
      }
    }
    break;
  }
  Release(root, header, f);
  return result;
}

RTSC_CODE uint32_t RTSC_Set4Size(uint32_t rootAddress, uint32_t header) {
  Block root = B(rootAddress);
  uint32_t f = FieldOf(header);
  uint32_t n = IsInterior(root, f) ? CountValues(root) : CountOf(f);
  Release(root, header, f);
  return n;
}

// Gives back every block below the root; the root becomes an empty set.
RTSC_CODE void RTSC_Set4Destroy(uint32_t rootAddress) {
  Block root = B(rootAddress);
  if (!IsInterior(root, Field(root))) return;
  FreeBelow(root);
  for (int i = 0; i < 7; i++) root[i] = 0;
  SetField(root, 1);
}

RTSC_CODE void RTSC_Set4Free(uint32_t rootAddress) {
  Block root = B(rootAddress);
  // A root already given back: the pool's own check reports it.
  if ((root[-1] & SET_FREE_BIT) == 0) RTSC_Set4Destroy(rootAddress);
  FreeBlock(root);
}

// The enumerator: words 0 to 60 the path from the root, 61 the depth of the current leaf in it,
// 62 the position of the last value returned there (-1 before the first).  1 and *cell = the
// next value, or 0 past the last.
RTSC_CODE uint32_t RTSC_Set4Advance(uint32_t *e, uint32_t *cell) {
  int32_t &depth = reinterpret_cast<int32_t &>(e[SET_ENUM_DEPTH]);
  int32_t &position = reinterpret_cast<int32_t &>(e[SET_ENUM_POSITION]);
  if (position < 0) {
    Block root = B(e[0]);
    uint32_t f = Field(root);
    if (!IsInterior(root, f) && CountOf(f) == 0) return 0;
    depth = 0;
    Descend(e, root, cell);
    return 1;
  }
  Block leaf = B(e[depth]);
  if (uint32_t(position) + 1 < CountOf(Field(leaf))) {
    *cell = leaf[++position];
    return 1;
  }
  while (depth > 0) {
    Block child = B(e[depth]);
    Block parent = B(e[--depth]);
    for (int i = 0; i < 3; i++) {
      if (Child(parent, i) == child && parent[2 * (i + 1)] != 0) {
        Block next = Child(parent, i + 1);
        e[++depth] = A(next);
        Descend(e, next, cell);
        return 1;
      }
    }
  }
  return 0;
}

// Checks the order of a tree; `first` is set along the leftmost path, where min is the set's
// own lower end and a value equal to it is allowed.
RTSC_CODE void RTSC_BTreeSanityCheck(uint32_t blockAddress, uint32_t first, uint32_t previous,
                                     uint32_t min, uint32_t max) {
  Block b = B(blockAddress);
  uint32_t f = Field(b);
  if (!IsInterior(b, f)) {
    uint32_t n = CountOf(f);
    if (n == 0) return;
    if (!first && b[0] <= min)
      SanityFailure("BTree Sanity Check failure: first element (%x) less or equal to MinValue (%x) ",
                    b[0], min);
    if (b[n - 1] > max)
      SanityFailure("BTree Sanity Check failure: last element (%x) greater than MaxValue (%x) ",
                    b[n - 1], max);
    for (uint32_t i = 1; i < n; i++)
      if (b[i] <= b[i - 1]) SanityFailure("BTree Sanity Check failure: leaf tree unordered at %x ", b[i], 0);
    (void)previous;
    return;
  }
  int n = Children(b);
  for (int i = 1; i < n - 1; i++)
    if (Key(b, i) <= Key(b, i - 1))
      SanityFailure("BTree Sanity Check failure: leaf tree unordered at %x ", b[2 * i], 0);
  for (int i = 0; i < n; i++) {
    uint32_t lo = i == 0 ? min : Key(b, i - 1);
    uint32_t hi = i == n - 1 ? kTop : Key(b, i);
    RTSC_BTreeSanityCheck(b[2 * i], first && i == 0, previous, lo, hi);
  }
}

RTSC_CODE void RTSC_BTreeDump(uint32_t blockAddress, uint32_t indentation) {
  Block b = B(blockAddress);
  uint32_t f = Field(b);
  std::printf("\n%*s", int(indentation), "");
  if (!IsInterior(b, f)) {
    uint32_t n = CountOf(f);
    if (n == 0) {
      std::printf("EMPTY:");
    } else {
      std::printf("LEAF:");
      for (uint32_t i = 0; i < n; i++) std::printf("%x ", b[i]);
    }
    return;
  }
  int n = Children(b);
  std::printf("INTERIOR:");
  for (int i = 0; i < n && i < 3; i++) {
    std::printf("[%x] %x ", b[2 * i], Key(b, i));
    if (Key(b, i) == kTop) break;
  }
  if (n == 4) std::printf("[%x]", b[6]);
  for (int i = 0; i < n; i++) RTSC_BTreeDump(b[2 * i], indentation + 3);
}

// Foreign functions 1998 and 1999: one argument, the address of a word holding a set.
void RTSC_TestBTree(const uint32_t *set) {
  RTSC_BTreeSanityCheck(*set, 1, 0, 0, kTop);
}
void RTSTestFn(const uint32_t *set) {
  RTSC_BTreeDump(*set, 0);
  std::fflush(stdout);
}

}  // extern "C"
