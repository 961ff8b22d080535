// The dispatch table and the name table agree with the one list of foreign functions.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include "ForeignFunctions.h"

namespace {

// The name is null for rows that must not appear in the name table.
struct Row {
    uint32_t number;
    const char *kind;
    const wchar_t *name;
};
// Each macro turns one list entry into a Row, so FF_BUILT(23, ff_LOWORD) would give {23, "built",
// L"ff_LOWORD"}. The empty wide literal widens the text joined to it.
constexpr Row kList[] = {
#define FF_BUILT(n, name) {n, "built", L"" #name},
#define FF_LATER(n, name) {n, "later", L"" #name},
#define FF_UNNAMED(n) {n, "unnamed", nullptr},
#define FF_UNNAMED_BUILT(n, name) {n, "built", nullptr},
#define FF_NAMEONLY(n, text) {n, "nameonly", L"" text},
#include "ForeignFunctions.def"
};

const void *Dummy() { return reinterpret_cast<const void *>(&ff_Dummy); }

TEST(Tables, DispatchTableHoldsTheDefaultExactlyWhereNoHandlerIsListed) {
    // Later and unnamed rows count as having their own handler too. Name-only rows do not, so slot
    // 0 must hold ff_Dummy.
    std::set<uint32_t> own;
    for (const Row &r : kList)
        if (std::string(r.kind) != "nameonly" && r.number <= FF_LAST_NUMBER) own.insert(r.number);
    // Walks the slots and not the list, so numbers absent from the list are checked for the
    // default as well.
    for (uint32_t n = 0; n < FF_TABLE_SLOTS; n++) {
        if (own.count(n))
            EXPECT_NE(ForeignFunctionTable[n], Dummy()) << n;
        else
            EXPECT_EQ(ForeignFunctionTable[n], Dummy()) << n;
    }
}

TEST(Tables, BuiltHandlersSitAtTheirNumbers) {
    struct Entry {
        uint32_t number;
        const void *handler;
    };
    // These pairs are written by hand, independent of the list, and catch a handler placed at the
    // wrong number; the test above only tells default from non-default.
    const Entry built[] = {
        {1, (const void *)ff_PutConsoleString}, {3, (const void *)ff_PutConsoleInteger},
        {17, (const void *)ff_RandomNat},       {18, (const void *)ff_IsNan},
        {21, (const void *)ff_SetSystemDebug},  {23, (const void *)ff_LOWORD},
        {24, (const void *)ff_HIWORD},          {50, (const void *)ff_GetCurrentTime},
        {51, (const void *)ff_GetCommandLine},  {54, (const void *)ff_SetExitStatus},
        {57, (const void *)ff_GetObjectFileName}, {59, (const void *)ff_GetANSICodePage},
    };
    for (const Entry &e : built) EXPECT_EQ(ForeignFunctionTable[e.number], e.handler) << e.number;
}

TEST(Tables, NameTableIsSortedAndHasEveryNamedRow) {
    size_t named = 0;
    for (const Row &r : kList)
        if (r.name != nullptr) named++;
    ASSERT_EQ(ForeignFunctionNameCount, named);
    // 133 named functions and the four name-only rows (0, 2006, 2007, 3000).
    EXPECT_EQ(ForeignFunctionNameCount, 137u);
    // Strictly less rules out duplicate numbers as well as wrong order.
    for (uint32_t i = 1; i < ForeignFunctionNameCount; i++)
        EXPECT_LT(ForeignFunctionNameTable[i - 1].number, ForeignFunctionNameTable[i].number);
    struct Probe {
        uint32_t number;
        const wchar_t *name;
    };
    const Probe probes[] = {{0, L"ff_Dummy"},          {41, L"fff_RegEnumValue"},
                            {59, L"ff_GetANSICodePage"}, {1048, L"gff_GetStockObject"},
                            {2006, L"Idle"},           {2007, L"RTSC_VMALLOC"},
                            {3000, L"OS+others"}};
    for (const Probe &p : probes) {
        bool found = false;
        // Searches by number because the table has gaps, so an index is not a function number.
        for (uint32_t i = 0; i < ForeignFunctionNameCount; i++)
            if (ForeignFunctionNameTable[i].number == p.number) {
                EXPECT_STREQ(ForeignFunctionNameTable[i].name, p.name);
                found = true;
            }
        // Without this check a missing number would pass, since the name comparison would never
        // run.
        EXPECT_TRUE(found) << p.number;
    }
}

}  // namespace
