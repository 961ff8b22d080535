// The stack-trace profiler: the program-counter classifiers of the critical-region table, the
// samplers that the clock tick runs against a suspended worker, the call tree they count in,
// its aggregation and the profile file.
//
// The samplers run on the clock-tick thread while the worker may hold any lock, so they take
// none, and they read the worker's memory only where a backtrace may: words of dynamic data
// that are committed and readable.  A stack that fails a check, a link cell of 0 or a walk
// longer than kMaxProfileDepth drops the sample.  Nothing here recurses: a grain's call depth
// is unbounded.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "base/RTSRegionFlags.h"
#include "debug/RTSDiagnostics.h"
#include "foreign/ForeignFunctions.h"
#include "loader/RTSLoader.h"
#include "memory/RTSMemory.h"

extern "C" {
ProfileTreeNode gProfileRoot;
ProfileTreeNode *gProfileNodeNext, *gProfileNodeLimit;
}

namespace {

constexpr uint32_t kPseudoPC = BOTTOM_FRAME_MARK;
constexpr uint32_t kNodeChunkLog2 = 16;   // 64 KB, 2048 nodes
constexpr uint32_t kCallerScanWords = 9;

// The return addresses of one walk, innermost first.
uint32_t gPath[kMaxProfileDepth];

// A committed stretch found by the last query of this sample: the walk reads many words of one
// grain stack, and one query answers for all of them.
uint32_t gReadableLow, gReadableHigh;

bool Committed(uint32_t address) {
  if (address >= gReadableLow && address + 4 <= gReadableHigh && address + 4 > address) return true;
  MEMORY_BASIC_INFORMATION m;
  if (VirtualQuery(reinterpret_cast<const void *>(address), &m, sizeof m) == 0) return false;
  if (m.State != MEM_COMMIT || m.Protect == 0 || (m.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return false;
  uint32_t low = reinterpret_cast<uint32_t>(m.BaseAddress);
  uint32_t high = low + static_cast<uint32_t>(m.RegionSize);
  if (high < low) high = 0xFFFFFFFF;
  if (address + 4 > high) return false;   // the word runs into another region
  gReadableLow = low;
  gReadableHigh = high;
  return true;
}

// A word of the worker's stacks or records: aligned, dynamic data, committed and readable.
bool ReadWord(uint32_t address, uint32_t *value) {
  if (address % 4 != 0 || !RTSC_IsDynamicDataAddress(address) || !Committed(address)) return false;
  *value = *reinterpret_cast<const volatile uint32_t *>(address);
  return true;
}

bool InCodeArea(uint32_t pc) { return pc >= gLoadedCodeStart && pc <= gLoadedCodeEnd; }

// The bytes at an address of the loaded code; -1 values match any byte.
bool CodeIs(uint32_t address, std::initializer_list<int> bytes) {
  if (address < gLoadedCodeStart || address > gLoadedCodeEnd || gLoadedCodeEnd - address < bytes.size()) return false;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(address);
  for (int b : bytes) {
    if (b >= 0 && *p != b) return false;
    p++;
  }
  return true;
}

bool CodeByteIs(uint32_t address, uint8_t value) { return CodeIs(address, {value}); }

bool ExitStartsAt(uint32_t pc, uint32_t below) {
  return pc - below < pc && pc - below >= gLoadedCodeStart && RTSIsARExitCode(pc - below);
}

// The key of a PC of a path: a return address may lie in the run-time system's code too (the
// bottom frame of the main grain returns into its start).
uint32_t KeyOfPathPC(uint32_t pc) {
  if (pc == kPseudoPC) return PROFILE_KEY_NO_FRAME;
  if (RTSC_IsRegisterLevelPC(pc)) return RTSProfileKeyRTSAsm(pc);
  if (RTSC_IsRTSCCodePC(pc)) return RTSProfileKeyRTSC(pc);
  return RTSC_PCToLocation(pc, nullptr);
}

bool OnNativeStack(const ProfileSample *s) { return s->esp >= s->stackLimit && s->esp < s->stackBase; }

// The whole-area entries of the run-time system's own table name the areas of ClassifyPC.
uint32_t AreaCategory(uint32_t pc) {
  for (const CSEntry *e = RTSOwnCSTableStart; e < RTSOwnCSTableEnd; e++) {
    if (!(e->flags & REGION_WHOLE_AREA) || pc < e->start || pc >= e->end) continue;
    switch (e->flags) {
      case REGION_FLAGS_HANDLERS_AREA: return CODE_TYPE_EXCEPTION_AREA;
      case REGION_FLAGS_CLONE_AREA: return CODE_TYPE_CLONE_AREA;
      case REGION_FLAGS_DO_NOT_ABORT: return CODE_TYPE_DO_NOT_ABORT_AREA;
      default: break;
    }
  }
  return CODE_TYPE_UNCLASSIFIED_ASM;
}

// In a walk, the record of each frame and the return address of its caller, outermost last;
// the tree path is then inserted from the outermost frame down.
ProfileTreeNode *InsertCollectedPath(uint32_t n) {
  ProfileTreeNode *node = &gProfileRoot;
  for (uint32_t i = n; i-- > 0 && node != nullptr;) node = RTSProfileTreeInsert(node, KeyOfPathPC(gPath[i]), gPath[i]);
  return node;
}

ProfileTreeNode *InsertLeaf(ProfileTreeNode *parent, uint32_t key, uint32_t pc) {
  return parent == nullptr ? nullptr : RTSProfileTreeInsert(parent, key, pc);
}

ProfileTreeNode *Count(ProfileTreeNode *leaf) {
  if (leaf != nullptr) RTSProfileCountHit(leaf);
  return leaf;
}

// The caller found two ways from the stack top: the return address at S with the frame
// pointer as the caller's record (entry's start, exit's end), or the caller's record at S and
// the return address above it (link cell not yet written, or the exit back at it).
ProfileTreeNode *CallerFromStackTop(uint32_t esp, uint32_t ebp, bool recordOnTop) {
  uint32_t ret = 0, record = ebp;
  if (recordOnTop) {
    if (!ReadWord(esp, &record) || !ReadWord(esp + 4, &ret)) return nullptr;
  } else if (!ReadWord(esp, &ret)) {
    return nullptr;
  }
  return RTSProfileInsertPath(ret, record);
}

// The first of the nine words from sp upward that lies in the code area, or the pseudo PC.
bool ScanForCompiledReturn(uint32_t sp, uint32_t *found) {
  for (uint32_t i = 0; i < kCallerScanWords; i++) {
    uint32_t w;
    if (!ReadWord(sp + 4 * i, &w)) return false;
    if (InCodeArea(w)) {
      *found = w;
      return true;
    }
  }
  *found = kPseudoPC;
  return true;
}

// The innermost compiled frame of a worker that left its grain stack at `saved`.
ProfileTreeNode *PathFromSavedStack(uint32_t saved, uint32_t *innermost) {
  uint32_t pc, record;
  if (!ScanForCompiledReturn(saved + 4, &pc) || !ReadWord(saved, &record)) return nullptr;
  if (innermost) *innermost = pc;
  return RTSProfileInsertPath(pc, record);
}

ProfileTreeNode *AsmPath(const ProfileSample *s) {
  if (OnNativeStack(s)) {
    uint32_t record;
    if (!ReadWord(s->saved, &record)) return nullptr;
    return RTSProfileFindCompiledCaller(s->saved + 4, record);
  }
  return RTSProfileFindCompiledCaller(s->esp, s->ebp);
}

uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a + b < a ? 0xFFFFFFFF : a + b; }

// The nodes of a sibling tree in the order given; the walks keep their own stacks.
void InOrderDescending(ProfileTreeNode *root, std::vector<ProfileTreeNode *> *out) {
  std::vector<ProfileTreeNode *> stack;
  ProfileTreeNode *n = root;
  while (n != nullptr || !stack.empty()) {
    while (n != nullptr) {
      stack.push_back(n);
      n = n->right;
    }
    n = stack.back();
    stack.pop_back();
    out->push_back(n);
    n = n->left;
  }
}

void PostOrder(ProfileTreeNode *root, std::vector<ProfileTreeNode *> *out) {
  if (root == nullptr) return;
  std::vector<ProfileTreeNode *> stack{root};
  const size_t first = out->size();
  // Node, right, left reversed is left, right, node.
  while (!stack.empty()) {
    ProfileTreeNode *n = stack.back();
    stack.pop_back();
    out->push_back(n);
    if (n->left) stack.push_back(n->left);
    if (n->right) stack.push_back(n->right);
  }
  std::reverse(out->begin() + static_cast<ptrdiff_t>(first), out->end());
}

// A count at or below a node's goes left.
void InsertByCount(ProfileTreeNode *root, ProfileTreeNode *node) {
  node->left = node->right = nullptr;
  ProfileTreeNode *at = root;
  for (;;) {
    ProfileTreeNode **link = node->count <= at->count ? &at->left : &at->right;
    if (*link == nullptr) {
      *link = node;
      return;
    }
    at = *link;
  }
}

void RebuildByCount(ProfileTreeNode *parent) {
  ProfileTreeNode *root = parent->firstChild;
  if (root == nullptr) return;
  std::vector<ProfileTreeNode *> order;
  PostOrder(root->left, &order);
  PostOrder(root->right, &order);
  root->left = root->right = nullptr;
  for (ProfileTreeNode *n : order) InsertByCount(root, n);
}

void Warn(const char *format, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  RTSC_ConsoleLockStream();
  RTSC_printf(format, a, b, c);
  RTSC_ConsoleUnlockStream();
}

// The source line of the function that holds pc, 0 when there is none to name.
uint32_t FunctionStartLine(uint32_t pc) {
  if (!InCodeArea(pc)) return 0;
  uint32_t start = RTSFindFunctionStart(pc);
  if (start == 0) {
    Warn(" PC %x: can't find Function Start\n", pc);
    return 0;
  }
  if (!InCodeArea(start) || start < gProgramEntry) {
    Warn(" PC %x Function Start %x not in MIRVALDO code\n", pc, start);
  } else if (start - 4 >= gLoadedCodeStart) {
    uint32_t name = *reinterpret_cast<const uint32_t *>(start - 4);
    if (name != 0 && !InCodeArea(name))
      Warn(" PC %x Function Start %x FunctionNameString %x not in MIRVALDO code\n", pc, start, name);
  }
  return RTSC_PCToLocation(start, nullptr) & 0xFFFF;
}

// One node record and, inside its parentheses, its children's, without recursion.
void WriteNodes(FILE *f, std::vector<ProfileTreeNode *> firstLevel, uint32_t total) {
  struct Frame {
    std::vector<ProfileTreeNode *> children;
    size_t next;
    uint32_t depth;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(firstLevel), 0, 0});
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      if (!stack.empty()) fputwc(L')', f);
      continue;
    }
    ProfileTreeNode *n = top.children[top.next++];
    const uint32_t depth = top.depth;
    const float share = static_cast<float>(n->count) / static_cast<float>(total);
    if (!(share > 0.0f)) continue;
    fwprintf(f, L"\n( Depth %u Count %u NodeP %x ParentP %x Line %u File %u", depth, n->count,
             reinterpret_cast<uint32_t>(n), reinterpret_cast<uint32_t>(n->parent), n->key & 0xFFFF, n->key >> 16);
    fwprintf(f, L" FnLine %u ", FunctionStartLine(n->pc));
    Frame child{{}, 0, depth + 1};
    InOrderDescending(n->firstChild, &child.children);
    stack.push_back(std::move(child));
  }
}

}  // namespace

extern "C" {

uint32_t RTSClassifyPCRegion(uint32_t pc) {
  if (gCSTable.start != 0) {
    const CSEntry *e = RTSC_SearchCSTable(pc);
    if (e != nullptr && e->start <= pc && pc < e->end) return e->flags != 0 ? e->flags : PROFILE_CLASS_UNFLAGGED_REGION;
  }
  return 0;
}

int RTSIsPCInCriticalRegion(uint32_t pc) {
  if (gCSTable.start == 0) return 0;
  const CSEntry *e = RTSC_SearchCSTable(pc);
  return e != nullptr && e->start <= pc && pc < e->end && (e->flags & REGION_WHOLE_AREA) != 0;
}

uint32_t LookupCRoutineCategory(uint32_t pc) {
  return RTSC_LookupPCCategory(PCtoRTSCIndexTable, PC_TO_RTSC_RECORDS, pc);
}

uint32_t ClassifyPC(uint32_t pc) {
  uint32_t c = RTSC_ClassifyAsmPC(pc);
  if (c != 0) return c;
  return RTSC_IsRegisterLevelPC(pc) ? AreaCategory(pc) : 0;
}

uint32_t RTSProfileKeyRTSAsm(uint32_t pc) { return PROFILE_KEY_RTS_ASM | ClassifyPC(pc); }
uint32_t RTSProfileKeyRTSC(uint32_t pc) { return PROFILE_KEY_RTS_C | LookupCRoutineCategory(pc); }

ProfileTreeNode *RTSProfileNewTreeNode(void) {
  if (gProfileNodeNext == gProfileNodeLimit) {
    auto *chunk = static_cast<ProfileTreeNode *>(RTSC_VirtualAlloc(kNodeChunkLog2));
    if (chunk == nullptr) return nullptr;
    gProfileNodeNext = chunk;
    gProfileNodeLimit = chunk + (1u << kNodeChunkLog2) / sizeof(ProfileTreeNode);
  }
  return gProfileNodeNext++;
}

ProfileTreeNode *RTSProfileTreeInsert(ProfileTreeNode *parent, uint32_t key, uint32_t pc) {
  ProfileTreeNode **link = &parent->firstChild;
  while (*link != nullptr) {
    ProfileTreeNode *n = *link;
    if (n->key == key) return n;
    link = key < n->key ? &n->left : &n->right;
  }
  ProfileTreeNode *n = RTSProfileNewTreeNode();
  if (n == nullptr) return nullptr;
  *n = ProfileTreeNode{};
  n->parent = parent;
  n->pc = pc;
  n->key = key;
  *link = n;
  return n;
}

void RTSProfileCountHit(ProfileTreeNode *node) {
  if (node->count != 0xFFFFFFFF) node->count++;
}

ProfileTreeNode *RTSProfileInsertPath(uint32_t pc, uint32_t record) {
  uint32_t n = 0;
  gPath[n++] = pc;
  for (;;) {
    uint32_t cell, caller, ret;
    if (record % 32 != 0 || !ReadWord(record, &cell)) return nullptr;
    if (cell == BOTTOM_FRAME_MARK) break;
    if (cell == 0 || !ReadWord(cell, &caller) || !ReadWord(cell + 4, &ret)) return nullptr;
    if (n == kMaxProfileDepth) return nullptr;
    gPath[n++] = ret;
    record = caller;
  }
  return InsertCollectedPath(n);
}

ProfileTreeNode *RTSProfileFindCompiledCaller(uint32_t sp, uint32_t record) {
  uint32_t pc;
  if (!ScanForCompiledReturn(sp, &pc)) return nullptr;
  if (pc != kPseudoPC) return RTSProfileInsertPath(pc, record);
  uint32_t cell, caller, ret;
  if (record % 32 != 0 || !ReadWord(record, &cell)) return nullptr;
  if (cell == BOTTOM_FRAME_MARK) return RTSProfileInsertPath(kPseudoPC, record);
  if (cell == 0 || !ReadWord(cell, &caller) || !ReadWord(cell + 4, &ret)) return nullptr;
  return RTSProfileInsertPath(ret, caller);
}

ProfileTreeNode *RTSProfileSampleCompiled(const ProfileSample *s) {
  const uint32_t pc = s->pc;
  // Instructions of the entry that run before the new record's link cell holds the caller's
  // record: the store of the link cell itself, and argument stores into the new record.  The
  // caller's record is then on top of the stack with the return address above it.
  bool beforeLinkCell = CodeIs(pc, {0x89, 0x65, 0x00, 0x8D});
  if (!beforeLinkCell && CodeIs(pc, {-1, -1, -1, -1})) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(pc);
    const uint8_t b = p[2];
    if (b >= 0x18 && b <= 0x3C && b % 4 == 0)
      beforeLinkCell = (p[0] == 0x89 && p[1] == 0x6D && p[3] == 0x89) || (p[0] == 0x8B && p[1] == 0x41 && p[3] == 0x89) ||
                       (p[0] == 0x89 && p[1] == 0x45 && (p[3] == 0x8B || p[3] == 0x89));
  }
  if (beforeLinkCell) return Count(InsertLeaf(CallerFromStackTop(s->esp, s->ebp, true), KeyOfPathPC(pc), pc));
  if (s->ebp == 0) return nullptr;
  return Count(RTSProfileInsertPath(pc, s->ebp));
}

ProfileTreeNode *RTSProfileSampleCompiledInRegion(const ProfileSample *s) {
  enum Way { kNone, kReturnOnTop, kRecordOnTop, kOwnRecord };
  const uint32_t pc = s->pc, b = pc & ~uint32_t(63);
  Way way = kNone;
  if (CodeIs(b, {0x64, 0x8B, 0x35})) {
    if (pc == b || CodeIs(pc, {0x55, 0x33, 0xED, 0x8D}))
      way = kReturnOnTop;
    else if (pc - b < 0x26)
      way = kRecordOnTop;
  }
  if (way == kNone) {
    if ((CodeIs(pc, {0x64, 0x8B, 0x3D, 0x18}) && CodeByteIs(pc + 0x19, 0xC3)) ||
        (CodeIs(pc, {0x8D, 0xBF, -1, 0x0E}) && CodeByteIs(pc + 0x12, 0xC3)) ||
        (CodeIs(pc, {0x8B, 0x65, 0x00, 0x8B}) && CodeByteIs(pc + 12, 0xC3)))
      way = kOwnRecord;
    else if ((CodeIs(pc, {0x8B, 0x0F, 0x8B, 0xF5}) && CodeByteIs(pc + 9, 0xC3)) ||
             (CodeIs(pc, {0x8B, 0xF5, 0x5D, 0x89}) && CodeByteIs(pc + 7, 0xC3)) ||
             (CodeIs(pc, {0x5D, 0x89, 0x0E, 0x89}) && CodeByteIs(pc + 5, 0xC3)))
      way = kRecordOnTop;
    else if ((CodeIs(pc, {0x89, 0x0E, 0x89, 0x37}) && CodeByteIs(pc + 4, 0xC3)) ||
             (CodeIs(pc, {0x89, 0x37, 0xC3}) && ExitStartsAt(pc, 23)) ||
             (CodeIs(pc, {0xC3}) && ExitStartsAt(pc, 25)))
      way = kReturnOnTop;
  }
  const uint32_t key = KeyOfPathPC(pc);
  switch (way) {
    case kReturnOnTop: return Count(InsertLeaf(CallerFromStackTop(s->esp, s->ebp, false), key, pc));
    case kRecordOnTop: return Count(InsertLeaf(CallerFromStackTop(s->esp, s->ebp, true), key, pc));
    case kOwnRecord: return s->ebp == 0 ? nullptr : Count(RTSProfileInsertPath(pc, s->ebp));
    case kNone: break;
  }
  return Count(RTSProfileTreeInsert(&gProfileRoot, key, pc));
}

ProfileTreeNode *RTSProfileSampleRTSC(const ProfileSample *s) {
  return Count(InsertLeaf(PathFromSavedStack(s->saved, nullptr), RTSProfileKeyRTSC(s->pc), s->pc));
}

ProfileTreeNode *RTSProfileSampleForeignCall(const ProfileSample *s) {
  uint32_t innermost = kPseudoPC;
  ProfileTreeNode *path = PathFromSavedStack(s->saved, &innermost);
  return Count(InsertLeaf(path, PROFILE_KEY_FOREIGN | (static_cast<uint32_t>(s->activity) & 0xFFFF), innermost));
}

ProfileTreeNode *RTSProfileSampleRTSAsmStack(const ProfileSample *s) {
  return Count(InsertLeaf(AsmPath(s), RTSProfileKeyRTSAsm(s->pc), s->pc));
}

ProfileTreeNode *RTSProfileSampleRTSAsmRegion(const ProfileSample *s) { return RTSProfileSampleRTSAsmStack(s); }

ProfileTreeNode *RTSProfileSampleRTSAsm(const ProfileSample *s) {
  if (OnNativeStack(s)) return RTSProfileSampleRTSAsmStack(s);
  return RTSProfileSampleAtRoot(s);
}

ProfileTreeNode *RTSProfileSampleAtRoot(const ProfileSample *s) {
  return Count(RTSProfileTreeInsert(&gProfileRoot, RTSProfileKeyRTSAsm(s->pc), s->pc));
}

ProfileTreeNode *RTSC_ProfileSampleWorker(const ProfileSample *s) {
  gReadableLow = gReadableHigh = 0;
  const uint32_t pc = s->pc, c = RTSClassifyPCRegion(pc);
  if (InCodeArea(pc)) return (c & REGION_SAMPLE_OFF_TOP) ? RTSProfileSampleCompiledInRegion(s) : RTSProfileSampleCompiled(s);
  if (RTSC_IsRTSCCodePC(pc)) return RTSProfileSampleRTSC(s);
  if (!RTSC_IsRegisterLevelPC(pc)) return nullptr;
  if (c & (REGION_SAMPLE_ROOT_SWITCH | REGION_NO_INTERRUPT)) return RTSProfileSampleAtRoot(s);
  if (!(c & REGION_SAMPLE_OFF_TOP)) return RTSProfileSampleRTSAsmStack(s);
  if (c & (REGION_SAMPLE_ROOT | REGION_SAMPLE_ROOT_SCHED)) return RTSProfileSampleAtRoot(s);
  if (c & REGION_SAMPLE_REGION) return RTSProfileSampleRTSAsmRegion(s);
  return RTSProfileSampleRTSAsm(s);
}

ProfileTreeNode *RTSC_ProfileSampleForeign(const ProfileSample *s) {
  gReadableLow = gReadableHigh = 0;
  if (s->activity == -1 || !OnNativeStack(s)) return nullptr;
  return RTSProfileSampleForeignCall(s);
}

void AggregateStackTraceCounts(void) {
  // Every node after its parent; taken backwards, every node comes after all of its children.
  std::vector<ProfileTreeNode *> order{&gProfileRoot};
  std::vector<ProfileTreeNode *> siblings;
  for (size_t i = 0; i < order.size(); i++) {
    siblings.clear();
    PostOrder(order[i]->firstChild, &siblings);
    order.insert(order.end(), siblings.begin(), siblings.end());
  }
  for (size_t i = order.size(); i-- > 1;) {
    ProfileTreeNode *n = order[i];
    RebuildByCount(n);
    n->parent->count = SaturatingAdd(n->parent->count, n->count);
  }
}

void RTSC_ProfileFileName(const wchar_t *objectName, wchar_t *out, uint32_t units) {
  uint32_t n = 0;
  while (objectName[n] != 0 && n + 1 < units) n++;
  uint32_t keep = n >= 3 ? n - 3 : 0;
  if (keep + 4 > units) keep = units - 4;
  for (uint32_t i = 0; i < keep; i++) out[i] = objectName[i];
  out[keep] = L's';
  out[keep + 1] = L't';
  out[keep + 2] = L'd';
  out[keep + 3] = 0;
}

void WriteStackTraceProfile(void) {
  wchar_t name[kObjectFileNameUnits];
  RTSC_ProfileFileName(gObjectFileName, name, kObjectFileNameUnits);
  FILE *f = _wfopen(name, L"w");
  if (f == nullptr) {
    RTSC_ConsoleLockStream();
    RTSC_wprintf(L"\nCould not open file for write: %ls.", name);
    RTSC_ConsoleUnlockStream();
    RTSC_Exit(1);
  }
  fwprintf(f, L"STACK TRACE: %ls\n", gObjectFileName);
  fwprintf(f, L"VERSION %u\n", 1u);
  fwprintf(f, L"\n");
  fwprintf(f, L"nCPUS %u\n", gWorkerCount);
  const uint32_t files = gSourceFileNames != nullptr ? gSourceFileCount : 0;
  fwprintf(f, L"FILENAMES %u\n", files);
  for (uint32_t i = 0; i < files; i++) {
    fwprintf(f, L"%u: ", i);
    const uint16_t *record = gSourceFileNames[i];
    for (uint32_t k = 0; k < record[0]; k++) fputwc(static_cast<wchar_t>(record[1 + k]), f);
    fwprintf(f, L"\n");
  }
  fwprintf(f, L"FOREIGN FUNCTIONS %u\n", ForeignFunctionNameCount);
  for (uint32_t i = 0; i < ForeignFunctionNameCount; i++)
    fwprintf(f, L"%u: %ls\n", ForeignFunctionNameTable[i].number, ForeignFunctionNameTable[i].name);
  fwprintf(f, L"RTSNAMES %u\n", static_cast<uint32_t>(RTS_CODE_TYPE_COUNT));
  for (uint32_t i = 0; i < RTS_CODE_TYPE_COUNT; i++) {
    fwprintf(f, L"%u: RTS: ", i);
    if (RTSRoutineDescription[i].name != nullptr)
      fwprintf(f, L"%ls", RTSRoutineDescription[i].name);
    else
      fwprintf(f, L"UNDEFINED ROUTINE %u", i);
    fwprintf(f, L"\n");
  }
  AggregateStackTraceCounts();
  const uint32_t total = gProfileRoot.count;
  RTSC_ConsoleLockStream();
  RTSC_PrintPrefix();
  RTSC_wprintf(L"Stack trace profile data (%u samples) stored in: %ls\n", total, name);
  RTSC_ConsoleUnlockStream();
  fwprintf(f, L"STACK TRACE SAMPLES %u", total);
  // The first level keeps its order by key: written from the greatest key down.
  std::vector<ProfileTreeNode *> firstLevel;
  InOrderDescending(gProfileRoot.firstChild, &firstLevel);
  WriteNodes(f, std::move(firstLevel), total);
  fwprintf(f, L"\n");
  fclose(f);
}

}  // extern "C"
