#!/usr/bin/env python3
"""Writes a large ARC C program of our own for the benchmarks: `units` compile units of
`functions` functions each, with globals of several types, loops, switches, structure and
array accesses and calls across units, plus a start unit, and a manifest for the benchmark
program. Deterministic: the same arguments give the same sources.

The code avoids multiplication, division and 64-bit arithmetic, which would call helpers that
the ARC700 build has no library for (-nostdlib).

usage: gen_program.py OUT_DIR UNITS FUNCTIONS
"""
import os
import sys


def unit_source(u, units, functions):
    lines = [
        "/* Generated for the benchmarks. */",
        "struct rec%d { int a; short b[4]; unsigned char c; struct { int x, y; } pt; };" % u,
        "struct rec%d g_rec_%d = { %d, { 1, 2, 3, 4 }, 5, { 6, 7 } };" % (u, u, u),
        "int g_table_%d[16];" % u,
        "volatile unsigned g_count_%d;" % u,
        "static int s_state_%d = %d;" % (u, u & 255),
    ]
    for f in range(functions):
        lines.append("int f_%d_%d(int n, int m);" % ((u + 1) % units, f))
    for f in range(functions):
        nxt = (u + 1) % units
        lines += [
            "int f_%d_%d(int n, int m)" % (u, f),
            "{",
            "  int i, acc = n ^ %d;" % (f + u),
            "  unsigned mask = (unsigned)m << %d;" % (f % 7 + 1),
            "  for (i = 0; i < (n & 15); i++) {",
            "    acc += g_table_%d[i & 15] ^ (int)(mask >> (i & 7));" % u,
            "    if (acc & %d)" % (1 << (f % 5)),
            "      acc -= s_state_%d;" % u,
            "    else",
            "      acc |= g_rec_%d.b[i & 3];" % u,
            "  }",
            "  switch ((acc ^ m) & 7) {",
            "  case 0: acc += g_rec_%d.pt.x; break;" % u,
            "  case 1: acc -= g_rec_%d.pt.y; break;" % u,
            "  case 2: acc ^= g_rec_%d.a; break;" % u,
            "  case 3: acc = (acc << 2) + m; break;",
            "  case 4: g_rec_%d.c = (unsigned char)acc; break;" % u,
            "  case 5: g_table_%d[(m + %d) & 15] = acc; break;" % (u, f),
            "  default: acc = ~acc; break;",
            "  }",
            "  while (m > %d) {" % (f + 3),
            "    m -= 3;",
            "    g_count_%d++;" % u,
            "  }",
            "  if (n > %d && n < %d)" % (f, f + 8),
            "    acc += f_%d_%d(n - 1, acc);" % (nxt, (f + 1) % functions),
            "  s_state_%d = acc & 255;" % u,
            "  return acc + m;",
            "}",
        ]
    return "\n".join(lines) + "\n"


def start_source(units):
    return "\n".join([
        "/* Generated for the benchmarks: the entry point. */",
        "int f_0_0(int n, int m);",
        "__attribute__((section(\".text.start\"))) void _start(void)",
        "{",
        "  f_0_0(3, 4);",
        "  for (;;) {",
        "  }",
        "}",
    ]) + "\n"


def main():
    out, units, functions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "start.c"), "w") as f:
        f.write(start_source(units))
    for u in range(units):
        with open(os.path.join(out, "unit_%04d.c" % u), "w") as f:
            f.write(unit_source(u, units, functions))
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write("units %d\nfunctions %d\n" % (units, functions))


if __name__ == "__main__":
    main()
