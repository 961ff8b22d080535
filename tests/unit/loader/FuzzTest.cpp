// Damaged object files: each one either links or is refused with a message and status 12, never
// a fault or a hang.  Only the reading and linking steps run; no program code.
#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include <sstream>
#include "LoaderTestSupport.h"

namespace {

// Binary mode keeps CR bytes and UTF-16 units as they are. A file that cannot be opened gives an
// empty string, which the callers test for.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Two seeds are built in memory and up to three come from disk. Missing files are left out here
// and noticed by the caller's count of five.
std::vector<std::string> Seeds() {
  std::vector<std::string> seeds = {ProgramText(), Utf16(ProgramText())};
  for (const char *name : {"loader_link.m0b", "loader_link16.m0b", "loader_link_chains.m0b"}) {
    std::string t = ReadFile(std::string(TEST_PROGRAMS_DIR) + "/" + name);
    if (!t.empty()) seeds.push_back(t);
  }
  return seeds;
}

// Splits at line ends, keeping them; UTF-16 text splits at its LF units.
std::vector<std::string> Lines(const std::string &t, size_t unit) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t i = 0; i + unit <= t.size(); i += unit) {
    // In UTF-16 a 0x0A byte ends a line only if the high byte is 0: the unit 0x010A, stored as 0A
    // 01, does not split.
    if (t[i] == '\n' && (unit == 1 || t[i + 1] == 0)) {
      lines.push_back(t.substr(begin, i + unit - begin));
      begin = i + unit;
    }
  }
  // The rest is added even when empty, so joining the lines always gives the text back.
  lines.push_back(t.substr(begin));
  return lines;
}

// Needs a seed longer than one unit and with at least two lines, or the remainders below divide by
// zero.
std::string Mutate(const std::string &seed, std::mt19937 &rng) {
  bool utf16 = seed.size() >= 2 && seed[0] == '\xFF' && seed[1] == '\xFE';
  size_t unit = utf16 ? 2 : 1;
  std::string t = seed;
  static const std::string alphabet = "!\"#$%&*+,-./:;<=>@\\^|0123456789ABCDEF \r\nxa\t";
  switch (rng() % 5) {
    case 0: {   // characters changed
      int n = 1 + rng() % 4;
      for (int k = 0; k < n; ++k) {
        // Rounds down to the start of a unit and never picks the first one, so a byte-order mark
        // survives: in UTF-16 a remainder of 5 gives (2 + 5) / 2 * 2 = 6.
        size_t at = (unit + rng() % (t.size() - unit)) / unit * unit;
        t[at] = rng() % 3 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
      }
      break;
    }
    case 1:   // truncated
      // The new length can be 0 or odd, so the text may end up empty or cut inside a UTF-16 unit.
      t.resize(rng() % t.size());
      break;
    default: {   // commands duplicated, moved or dropped
      auto lines = Lines(t, unit);
      size_t from = (utf16 ? 1 : 0) + rng() % (lines.size() - 1), to = rng() % lines.size();
      std::string line = lines[from];
      // 0 duplicates the line, 1 moves it and 2 drops it.
      int how = rng() % 3;
      if (how != 0) lines.erase(lines.begin() + from);
      if (how != 2) lines.insert(lines.begin() + std::min(to, lines.size()), line);
      t.clear();
      for (auto &l : lines) t += l;
      break;
    }
  }
  return t;
}

TEST(Fuzz, DamagedFilesLinkOrAreRefused) {
  auto seeds = Seeds();
  ASSERT_GE(seeds.size(), 5u) << "test programs missing from " << TEST_PROGRAMS_DIR;
  // Undamaged seeds must link, or later refusals would say nothing about the damage.
  for (auto &s : seeds) ASSERT_EQ(LinkText(s).status, 0u);
  // The fixed seed repeats the same cases on each run, so a reported case number can be reproduced
  // while the seed texts stay the same.
  std::mt19937 rng(20261218);
  int linked = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string &seed = seeds[i % seeds.size()];
    std::string t = Mutate(seed, rng);
    if (t.empty()) continue;
    Outcome o = LinkText(t);
    if (o.status == 0) {
      ++linked;
      continue;
    }
    ++refused;
    // Status 17 is accepted only along with one of these two messages.
    bool sizeFailure = o.output.find("too large for exception table") != std::string::npos ||
                       o.output.find("Cannot allocate") != std::string::npos;
    EXPECT_TRUE(o.status == 12 || (o.status == 17 && sizeFailure)) << "status " << o.status << " for case " << i;
    EXPECT_FALSE(o.output.empty()) << "no message for case " << i;
  }
  printf("linked %d, refused %d\n", linked, refused);
  // Both outcomes must occur, otherwise the damage would be exercising only one path.
  EXPECT_GT(linked, 0);
  EXPECT_GT(refused, 0);
}

// Every encoding and store style of one program gives one image and one set of tables.
TEST(Variants, EveryEncodingAndStyleLoadsTheSameImage) {
  std::vector<std::string> names;
  for (const char *style : {"", "_narrow", "_chains", "_scatter", "_mixed"}) {
    names.push_back(std::string("loader_link") + style + ".m0b");
    names.push_back(std::string("loader_link") + style + "16.m0b");
  }
  std::string reference;
  uint32_t refTables[7] = {};
  gCodeAreaRequestedAddress = nullptr;
  for (const auto &name : names) {
    std::string text = ReadFile(std::string(TEST_PROGRAMS_DIR) + "/" + name);
    ASSERT_FALSE(text.empty()) << name;
    Outcome o = LinkText(text, false);
    ASSERT_EQ(o.status, 0u) << name << ": " << o.output;
    gCodeAreaRequestedAddress = gCodeAreaAllocation;   // the next variant at the same base
    uint32_t size = gCSTable.end + 20 - gCodeBase;
    std::string image(reinterpret_cast<const char *>(gCodeBase), size);
    // These words are compared as absolute values, so they can match only if each variant is
    // loaded at the first one's base.
    uint32_t tables[7] = {gProgramEntry, gEHTable.start, gEHTable.end, gCSTable.start, gCSTable.end,
                          gLineTable, gFileNameTable};
    if (reference.empty()) {
      reference = image;
      std::copy(tables, tables + 7, refTables);
      continue;
    }
    EXPECT_EQ(image, reference) << name;
    for (int k = 0; k < 7; ++k) EXPECT_EQ(tables[k], refTables[k]) << name << " table word " << k;
  }
  gCodeAreaRequestedAddress = nullptr;
}

}  // namespace
