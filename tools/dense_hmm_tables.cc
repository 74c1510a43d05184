// dense_hmm_tables IN OUT: lays the built-in emission tables (IN, the
// committed blob tools/make_hmm_tables writes) out as the dense arrays the
// program reads them as, so that a start maps them with the program and
// fills nothing.
//
// IN: "VHMM", u32 version 1, u32 entry count per state (B, E, M, S); then
// per state its code points (u32 each, ascending), then its values (IEEE
// double each). All little endian.
// OUT: "VHMD", u32 version 1, then per state u32 lowest code point, u32 span
// (code points from the lowest to the highest), u32 entries, u32 zero; then
// per state `span` doubles, the value of lowest + i, or the absent value
// where the table has none. A table too sparse to lay out densely gets span
// 0, and the program builds it at start instead.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kStates = 4;
// The value of an absent code point, as the program's minFloat.
constexpr double kAbsent = -3.14e100;

uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void PutF64(std::string* out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(bits >> (8 * i)));
}

int Fail(const char* what) {
  std::fprintf(stderr, "dense_hmm_tables: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: dense_hmm_tables IN OUT");
  std::ifstream in(argv[1], std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kHeader = 8 + 4 * kStates;
  if (b.size() < kHeader || b.compare(0, 4, "VHMM") != 0 || U32(b, 4) != 1) return Fail("bad header");
  size_t need = kHeader;
  uint32_t counts[kStates];
  for (int s = 0; s < kStates; ++s) {
    counts[s] = U32(b, 8 + 4 * s);
    need += size_t{counts[s]} * 12;
  }
  if (need != b.size()) return Fail("size mismatch");

  std::string head = "VHMD";
  PutU32(&head, 1);
  std::string body;
  size_t at = kHeader;
  for (int s = 0; s < kStates; ++s) {
    const size_t keys = at;
    const size_t vals = at + 4 * size_t{counts[s]};
    at = vals + 8 * size_t{counts[s]};
    bool ascending = counts[s] > 0;
    for (uint32_t i = 1; i < counts[s]; ++i) ascending &= U32(b, keys + 4 * (i - 1)) < U32(b, keys + 4 * i);
    const uint32_t lo = counts[s] > 0 ? U32(b, keys) : 0;
    const uint64_t span = counts[s] > 0 ? uint64_t{U32(b, keys + 4 * (counts[s] - 1))} - lo + 1 : 0;
    // The program's rule for a dense table (EmitTable::Dense).
    const bool dense = ascending && (span <= (uint64_t{1} << 16) || span <= 4 * uint64_t{counts[s]});
    PutU32(&head, dense ? lo : 0);
    PutU32(&head, dense ? static_cast<uint32_t>(span) : 0);
    PutU32(&head, counts[s]);
    PutU32(&head, 0);
    if (!dense) continue;
    std::vector<double> table(span, kAbsent);
    for (uint32_t i = 0; i < counts[s]; ++i) {
      uint64_t bits = 0;
      for (int k = 7; k >= 0; --k) bits = bits << 8 | static_cast<unsigned char>(b[vals + 8 * i + k]);
      std::memcpy(&table[U32(b, keys + 4 * i) - lo], &bits, sizeof bits);
    }
    for (double v : table) PutF64(&body, v);
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << head << body;
  out.close();
  return out ? 0 : Fail("cannot write the output");
}
