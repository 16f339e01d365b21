/*
 * Reads objdump disassembly listings into Listing records and renders decoded instructions in the
 * same token form, so tests compare the two as strings. read_listing passes each address line
 * through split_line and stores every halfword in an address map, which fetch_from and jump_tables
 * read back. It turns operand text into tokens with canonical_operands: register names become
 * "rN", auxiliary names and numbers become decimal, and brackets stay as tokens. render builds
 * mnemonics and operands from an Insn by the same rules, and listing_paths names every committed
 * listing.
 */
#include "listing.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "arc_fixture.h"

namespace simarc::test {
namespace {

// Built once on first use: r0 to r63, plus aliases mapped to their numbers, so "sp" and "r28" both
// give "r28".
const std::map<std::string, uint32_t>& register_names() {
  static const std::map<std::string, uint32_t> names = [] {
    std::map<std::string, uint32_t> m;
    for (uint32_t n = 0; n < 64; ++n) m["r" + std::to_string(n)] = n;
    m["gp"] = 26;
    m["fp"] = 27;
    m["sp"] = 28;
    m["ilink1"] = 29;
    m["ilink2"] = 30;
    m["blink"] = 31;
    m["lp_count"] = 60;
    m["pcl"] = 63;
    return m;
  }();
  return names;
}

// Auxiliary register names objdump prints inside brackets of LR and SR.
const std::map<std::string, uint32_t>& aux_names() {
  static const std::map<std::string, uint32_t> names = {
      {"status", 0x0}, {"lp_start", 0x2}, {"lp_end", 0x3}, {"identity", 0x4}, {"debug", 0x5}, {"pc", 0x6},
      {"status32", 0xA}, {"dc_ctrl", 0x48}, {"dc_flsh", 0x4B}};
  return names;
}

std::string number_token(uint32_t v) { return std::to_string(v); }
std::string reg_token(uint32_t n) { return "r" + std::to_string(n); }

}  // namespace

// Splits on commas and brackets and drops spaces. Commas vanish and brackets become tokens.
// Numbers are read by strtoll with base 0 and printed as unsigned decimal, so "r0,[sp,-4]" gives
// r0 [ r28 4294967292 ], and 0x10 gives 16.
std::vector<std::string> canonical_operands(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    const auto reg = register_names().find(word);
    const auto aux = aux_names().find(word);
    if (reg != register_names().end()) {
      out.push_back(reg_token(reg->second));
    } else if (aux != aux_names().end()) {
      out.push_back(number_token(aux->second));
    } else {
      char* end = nullptr;
      const long long v = std::strtoll(word.c_str(), &end, 0);
      // A word strtoll cannot consume to its end throws with that word; read_listing adds the path
      // and line number.
      if (end == nullptr || *end != '\0') throw std::runtime_error("operand not understood: " + word);
      out.push_back(number_token(static_cast<uint32_t>(v)));
    }
    word.clear();
  };
  for (char ch : text) {
    if (ch == ',' || ch == '[' || ch == ']') {
      flush();
      // Drops a zero offset before "]", matching memory_operand, which omits a zero immediate.
      // "[r1,0]" gives [ r1 ], while "[0]" keeps its zero because the token before it is "[".
      if (ch == ']' && out.size() >= 2 && out.back() == "0" && out[out.size() - 2] != "[") out.pop_back();
      if (ch != ',') out.push_back(std::string(1, ch));
    } else if (ch != ' ') {
      word += ch;
    }
  }
  flush();
  return out;
}

namespace {

// Only lowercase digits count, as objdump prints them.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "<address>:\t<hex halfwords>[\t<text>]"; false for every other line (headings, labels).
bool split_line(const std::string& line, uint32_t& addr, std::vector<uint16_t>& halves, std::string& text,
                bool& has_text) {
  // The address must be one or more hex digits after the leading spaces, ending right at ":\t".
  std::size_t at = line.find_first_not_of(' ');
  const std::size_t colon = line.find(":\t", at);
  if (at == std::string::npos || colon == std::string::npos || colon == at) return false;
  for (std::size_t i = at; i < colon; ++i)
    if (!is_hex(line[i])) return false;
  addr = static_cast<uint32_t>(std::stoul(line.substr(at, colon - at), nullptr, 16));
  at = colon + 2;
  halves.clear();
  // Halfwords are taken as groups of four hex digits, each followed by any number of spaces.
  while (at + 4 <= line.size() && is_hex(line[at]) && is_hex(line[at + 1]) && is_hex(line[at + 2]) &&
         is_hex(line[at + 3])) {
    halves.push_back(static_cast<uint16_t>(std::stoul(line.substr(at, 4), nullptr, 16)));
    at += 4;
    while (at < line.size() && line[at] == ' ') ++at;
  }
  if (halves.empty()) return false;
  // Text exists only if a tab follows the halfwords. A line with halfwords and no tab continues
  // the previous instruction.
  has_text = at < line.size() && line[at] == '\t';
  text = has_text ? line.substr(at + 1) : "";
  return true;
}

}  // namespace

// name only labels errors, as in address_of. A file that cannot be opened throws.
Listing read_listing(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot be opened");
  Listing listing;
  listing.name = name;
  std::string line, body;
  std::vector<uint16_t> halves;
  unsigned number = 0;
  while (std::getline(in, line)) {
    ++number;
    uint32_t addr = 0;
    bool has_text = false;
    if (!split_line(line, addr, halves, body, has_text)) continue;
    // Every halfword, including those on continuation lines, is stored at addr + 2k. This map is
    // all fetch_from and jump_tables see.
    for (std::size_t k = 0; k < halves.size(); ++k) listing.halves[addr + 2 * static_cast<uint32_t>(k)] = halves[k];
    if (!has_text) {
      // The rest of the previous instruction's bytes on a line of their own.
      if (listing.insns.empty()) throw std::runtime_error(path + ":" + std::to_string(number) + ": stray bytes");
      auto& prev = listing.insns.back().halves;
      prev.insert(prev.end(), halves.begin(), halves.end());
      continue;
    }
    ListedInsn insn;
    insn.addr = addr;
    insn.halves = halves;
    // A target comment ";<hex> <symbol>" after the operands.
    const std::size_t semi = body.find(';');
    if (semi != std::string::npos) {
      insn.has_target = true;
      // stoul reads hex after ';' up to the space before the symbol. The body is then cut back to
      // the last non-blank character before the semicolon.
      insn.target = static_cast<uint32_t>(std::stoul(body.substr(semi + 1), nullptr, 16));
      body = body.substr(0, body.find_last_not_of(" \t", semi - 1) + 1);
    }
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.pop_back();
    // The mnemonic runs to the first tab. text joins it to the raw operand text with one space,
    // and address_of matches against that.
    const auto tab = body.find('\t');
    insn.mnemonic = body.substr(0, tab);
    insn.text = tab == std::string::npos ? insn.mnemonic : insn.mnemonic + " " + body.substr(tab + 1);
    try {
      if (tab != std::string::npos) insn.operands = canonical_operands(body.substr(tab + 1));
    } catch (const std::exception& e) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": " + e.what());
    }
    // The displacement of a branch; a pc-relative load keeps its operands (its comment names
    // the address it reads).
    if (insn.has_target && !insn.operands.empty() && insn.operands.back() != "]") insn.operands.pop_back();
    listing.insns.push_back(std::move(insn));
  }
  return listing;
}

// Linear search for the first instruction with exactly this text; throws naming the listing if
// none matches.
uint32_t address_of(const Listing& listing, const std::string& text) {
  for (const ListedInsn& insn : listing.insns)
    if (insn.text == text) return insn.addr;
  throw std::runtime_error(listing.name + ": no instruction " + text);
}

// Paths come in this order: each program's listing, the ISA listing, each proof program at four
// optimisation levels, the steps listing, then the loaders.
std::vector<std::string> listing_paths() {
  const std::string root = arcfixture::folder();
  std::vector<std::string> paths;
  for (const auto& p : arcfixture::programs()) paths.push_back(root + "/expect/" + p + ".dis");
  paths.push_back(root + "/proof/expect/isa.dis");
  for (const char* prog : {"arith", "sort", "bits", "lists", "switch", "wide"})
    for (const char* level : {"O0", "O1", "O2", "Os"})
      paths.push_back(root + "/proof/expect/" + prog + "-" + level + ".dis");
  paths.push_back(root + "/proof/expect/steps-O0.dis");
  for (const char* loader : {"WriteSF100", "WriteSF500", "WriteSF600", "WriteSF700", "WriteSF3000", "WriteSF3008",
                             "QV08_Init_Sdram_RWN", "boot"})
    paths.push_back(root + "/loaders/expect/" + std::string(loader) + ".dis");
  return paths;
}

// Gathers up to four consecutive halfwords from addr and stops at the first gap; count tells
// decode how many are available.
Fetch fetch_from(const Listing& listing, uint32_t addr) {
  Fetch f;
  for (; f.count < 4; ++f.count) {
    const auto it = listing.halves.find(addr + 2 * f.count);
    if (it == listing.halves.end()) break;
    f.half[f.count] = it->second;
  }
  return f;
}

// Finds case tables inside code: an ld.as or ldh.as whose base operand is a number rather than a
// register. A base absent from the listing's halfwords is skipped.
std::vector<std::pair<uint32_t, uint32_t>> jump_tables(const Listing& listing) {
  std::vector<std::pair<uint32_t, uint32_t>> tables;
  for (const ListedInsn& insn : listing.insns) {
    const bool halfwords = insn.mnemonic.rfind("ldh.as", 0) == 0;
    if (!halfwords && insn.mnemonic.rfind("ld.as", 0) != 0) continue;
    if (insn.operands.size() < 3 || insn.operands[1] != "[" || insn.operands[2][0] == 'r') continue;
    const uint32_t base = static_cast<uint32_t>(std::stoul(insn.operands[2]));
    if (listing.halves.count(base) == 0) continue;  // a table in .rodata
    // Entries run from the base up to the first case label they name.
    uint32_t end = 0xFFFFFFFFu;
    // The table ends at the lowest label above its base. For example, with base 0x100 and entries
    // 0x110 and 0x118, end becomes 0x110 and the scan stops there. Without any such label, end
    // stays 0xFFFFFFFF and the scan runs until a gap.
    for (uint32_t at = base; at < end && listing.halves.count(at); at += halfwords ? 2 : 4) {
      uint32_t label = 0;
      if (halfwords) {
        // Halfword entries are signed offsets from the base. Word entries are absolute addresses,
        // low halfword first.
        label = base + static_cast<uint32_t>(static_cast<int16_t>(listing.halves.at(at)));
      } else {
        if (!listing.halves.count(at + 2)) break;
        label = listing.halves.at(at) | static_cast<uint32_t>(listing.halves.at(at + 2)) << 16;
      }
      if (label > base) end = std::min(end, label);
    }
    tables.emplace_back(base, end);
  }
  return tables;
}

// ---------------------------------------------------------------- rendering as objdump does

namespace {

// Indexed by static_cast<int>(in.op), so the order must follow Op's ALU enumerators from index 1.
const char* const kAluNames[] = {
    "",     "add",  "adc",  "sub",   "sbc",  "and",  "or",   "bic",  "xor",  "max",  "min",  "mov",   "tst",
    "cmp",  "rcmp", "rsub", "bset",  "bclr", "btst", "bxor", "bmsk", "add1", "add2", "add3", "sub1",  "sub2",
    "sub3", "mpy",  "mpyh", "mpyhu", "mpyu", "asl",  "lsr",  "asr",  "ror",  "asl",  "asr",  "lsr",   "ror",
    "rrc",  "rlc",  "sexb", "sexw",  "extb", "extw", "abs",  "not",  "neg"};

// Compact forms print conditions 5 and 6 as lo and hs. Values of 16 and above print "?".
std::string condition_name(uint8_t cond, bool compact) {
  static const char* const names[16] = {"",   "eq", "ne", "p",  "n",  "c",  "nc", "v",
                                        "nv", "gt", "ge", "lt", "le", "hi", "ls", "pnz"};
  if (compact && cond == 5) return "lo";
  if (compact && cond == 6) return "hs";
  return cond < 16 ? names[cond] : "?";
}

std::string operand(const Operand& op) { return op.is_imm ? number_token(op.imm) : reg_token(op.reg); }

// The discard register prints as "0", as objdump shows a discarded result.
std::string destination(uint8_t dst) { return dst == kDiscard ? "0" : reg_token(dst); }

void memory_operand(std::vector<std::string>& out, const Insn& in) {
  out.push_back("[");
  out.push_back(operand(in.b));
  // A zero immediate offset is left out, matching canonical_operands.
  if (!(in.c.is_imm && in.c.imm == 0)) out.push_back(operand(in.c));
  out.push_back("]");
}

std::string size_suffix(const Insn& in) {
  if (in.size == 1) return "b";
  // A halfword access is "w" in compact form and "h" otherwise.
  if (in.size == 2) return in.compact ? "w" : "h";
  return "";
}

std::string mode_suffix(AddrMode mode) {
  switch (mode) {
    case AddrMode::Pre: return ".aw";
    case AddrMode::Post: return ".ab";
    case AddrMode::Scaled: return ".as";
    default: return "";
  }
}

}  // namespace

// Branch and jump mnemonics put the bare condition before "_s" and ".d". ALU forms put "_s" before
// ".cond" and then ".f". Lp takes the bare condition too.
Rendered render(const Insn& in) {
  Rendered r;
  auto& ops = r.operands;
  const std::string s = in.compact ? "_s" : "";
  const std::string d = in.delay ? ".d" : "";
  const std::string cond = condition_name(in.cond, in.compact);
  const std::string cc = cond.empty() ? "" : "." + cond;
  switch (in.op) {
    case Op::Invalid: r.mnemonic = "?"; return r;
    case Op::Nop: r.mnemonic = in.compact ? "nop_s" : "sync"; return r;
    case Op::Brk: r.mnemonic = in.compact ? "brk_s" : "brk"; return r;
    case Op::Flag:
      r.mnemonic = "flag" + cc;
      ops.push_back(operand(in.c));
      return r;
    case Op::Lr:
      r.mnemonic = "lr";
      ops = {destination(in.dst), "[", operand(in.c), "]"};
      return r;
    case Op::Sr:
      r.mnemonic = "sr";
      ops = {operand(in.b), "[", operand(in.c), "]"};
      return r;
    case Op::Lp: r.mnemonic = "lp" + cond; return r;
    case Op::B:
      r.mnemonic = "b" + cond + s + d;
      return r;
    case Op::Bl: r.mnemonic = "bl" + cond + s + d; return r;
    case Op::Br: {
      static const char* const kinds[] = {"eq", "ne", "lt", "ge", "lo", "hs"};
      r.mnemonic = std::string("br") + kinds[static_cast<int>(in.br)] + s + d;
      ops = {operand(in.b), operand(in.c)};
      return r;
    }
    case Op::Bbit0: case Op::Bbit1:
      r.mnemonic = std::string(in.op == Op::Bbit0 ? "bbit0" : "bbit1") + d;
      ops = {operand(in.b), operand(in.c)};
      return r;
    case Op::J: case Op::Jl:
      r.mnemonic = std::string(in.op == Op::J ? "j" : "jl") + cond + s + d;
      if (in.c.is_imm) {
        ops = {operand(in.c)};
      } else {
        ops = {"[", operand(in.c), "]"};
      }
      return r;
    case Op::Ld:
      // A compact post-increment load prints as pop_s with only its destination. A compact
      // pre-decrement store prints as push_s below.
      if (in.compact && in.mode == AddrMode::Post) {
        r.mnemonic = "pop_s";
        ops = {reg_token(in.dst)};
        return r;
      }
      r.mnemonic = "ld" + size_suffix(in) + s + mode_suffix(in.mode) + (in.extend ? ".x" : "") + (in.direct ? ".di" : "");
      ops.push_back(destination(in.dst));
      memory_operand(ops, in);
      return r;
    case Op::St:
      if (in.compact && in.mode == AddrMode::Pre) {
        r.mnemonic = "push_s";
        ops = {operand(in.data)};
        return r;
      }
      r.mnemonic = "st" + size_suffix(in) + s + mode_suffix(in.mode) + (in.direct ? ".di" : "");
      ops.push_back(operand(in.data));
      memory_operand(ops, in);
      return r;
    default: break;
  }
  // ALU forms.
  std::string name = kAluNames[static_cast<int>(in.op)];
  const bool single = in.op >= Op::Asl && in.op <= Op::Neg;
  // A wide rsub with a zero immediate and no long immediate prints as neg a, b.
  if (in.op == Op::Rsub && !in.compact && in.c.is_imm && in.c.imm == 0 && !in.has_limm) {
    name = "neg";  // rsub a, b, 0
    r.mnemonic = name + cc + (in.set_flags ? ".f" : "");
    ops = {destination(in.dst), operand(in.b)};
    return r;
  }
  // A plain wide mov of zero to the discard register prints as nop with no operands.
  if (in.op == Op::Mov && !in.compact && in.dst == kDiscard && in.c.is_imm && in.c.imm == 0 && !in.has_limm &&
      in.cond == 0 && !in.set_flags) {
    r.mnemonic = "nop";  // mov 0, 0
    return r;
  }
  // Test and compare forms have no destination and never print ".f". Compact forms never print it
  // either.
  const bool no_dst = in.op == Op::Tst || in.op == Op::Cmp || in.op == Op::Rcmp || in.op == Op::Btst;
  r.mnemonic = name + s + cc + (in.set_flags && !no_dst && !in.compact ? ".f" : "");
  if (no_dst) {
    ops = {operand(in.b), operand(in.c)};
  } else if (in.op == Op::Mov || single) {
    ops = {destination(in.dst), operand(in.c)};
  } else {
    ops = {destination(in.dst), operand(in.b), operand(in.c)};
  }
  return r;
}

}  // namespace simarc::test
