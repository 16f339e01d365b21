#!/usr/bin/env python3
"""Writes the committed seeds and reproducers of corpus/ (run in this folder)."""
import base64
import struct
import zlib


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def ehdr(phoff, phnum, shoff, shnum, shentsize=40, shstrndx=0, phentsize=32):
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    return ident + struct.pack("<HHIIIIIHHHHHH", 2, 93, 1, 0x80000000, phoff, shoff, 0, 52, phentsize, phnum,
                               shentsize, shnum, shstrndx)


def null_section():
    return struct.pack("<10I", *([0] * 10))


def elf_reproducers():
    # A header alone: e_shentsize 0 and 57,344 sections.
    write("corpus/elfexport/shentsize-zero.elf", ehdr(0, 0, 0, 57344, shentsize=0))

    # Four burnable sections of 0xFFFFFFF0 bytes, a null section first and a name table last.
    names = b"\x00.a\x00.b\x00.c\x00.d\x00.shstrtab\x00"
    shoff = (52 + len(names) + 3) & ~3
    sections = [null_section()]
    for i, name in enumerate([1, 4, 7, 10]):
        sections.append(struct.pack("<10I", name, 1, 6, 0x10000000 + i * 0x100, 52, 0xFFFFFFF0, 0, 0, 4, 0))
    sections.append(struct.pack("<10I", 13, 3, 0, 0, 52, len(names), 0, 0, 1, 0))
    body = ehdr(0, 0, shoff, len(sections), shstrndx=5) + names
    body += bytes(shoff - len(body)) + b"".join(sections)
    write("corpus/elfexport/gigabyte-sections.elf", body)
    write("corpus/project/gigabyte-sections.elf", body)

    # A load segment of 4 file bytes whose memory size is 2 GiB.
    segment = struct.pack("<8I", 1, 0x60, 0x90000000, 0x90000000, 4, 0x80000000, 6, 4)
    names = b"\x00.data\x00.shstrtab\x00"
    head = ehdr(52, 1, 0, 0) + segment + b"\x01\x02\x03\x04"
    shoff = (len(head) + len(names) + 3) & ~3
    sections = null_section()
    sections += struct.pack("<10I", 1, 1, 3, 0x90000000, 52 + 32, 4, 0, 0, 4, 0)
    sections += struct.pack("<10I", 7, 3, 0, 0, len(head), len(names), 0, 0, 1, 0)
    image = ehdr(52, 1, shoff, 3, shstrndx=2) + segment + b"\x01\x02\x03\x04" + names
    image += bytes(shoff - len(image)) + sections
    write("corpus/project/huge-segment.elf", image)
    write("corpus/elfexport/huge-segment.elf", image)


def dat(entry, cells, records, magic=0x12345678):
    out = struct.pack("<IIB", magic, entry, len(cells))
    for addr, value, cycle in cells:
        out += struct.pack("<IIB", addr, value, cycle)
    for addr, data in records:
        out += struct.pack("<II", len(data), addr) + data
    return out + struct.pack("<I", 0)


def bmp8(width, height, rows):
    stride = (width + 3) & ~3
    pixels = b"".join(r + bytes(stride - len(r)) for r in reversed(rows))
    header = b"BM" + struct.pack("<IHHI", 1078 + len(pixels), 0, 0, 1078)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 0, 0, 256, 0)
    palette = b"".join(bytes([i, i, i, 0]) for i in range(256))
    return header + info + palette + pixels


def probe_reply(result, data, announced=None):
    return struct.pack("<BHB", result, len(data) if announced is None else announced, len(data)) + data


def probe_call(*replies, status_moved=None, data_moved=None):
    """One call's probe: its phase cuts (None: whole) and its replies (none: the probe's target answers)."""
    def cut(moved):
        return 0 if moved is None else moved + 1
    return struct.pack("<BHB", cut(status_moved), cut(data_moved), len(replies)) + b"".join(replies)


def probe_whole_calls():
    """A whole reply for each call of the probe_replies target, in its order."""
    return b"".join([
        probe_call(probe_reply(0, bytes(range(64)))),                # QV_ReadMemory of 64
        probe_call(),                                                # of two pieces, from the target
        probe_call(probe_reply(0, bytes(range(16)))),                # QV_UploadRegister
        probe_call(probe_reply(4, b""), probe_reply(0, b"\x02\x00\x00\x00")),  # QV_RunState, busy first
        probe_call(probe_reply(0, b"\x31\x40\x00\x20")),             # QV_ReadIDCode
        probe_call(probe_reply(0, b"VeskJTAG 2.10")),                # QV_ReadProbeVersion
        probe_call(probe_reply(0, b"\x01\x02\x03\x04")),             # QV_SetSoftBP
        probe_call(probe_reply(0, b"")),                             # QV_Step
        probe_call(probe_reply(0, b"\x77", announced=1)),            # QV_TestScanChain, data not asked for
    ])


def module_reply(sw, data, announced=None):
    return struct.pack("<BHH", sw, len(data) if announced is None else announced, len(data)) + data


def key_reply(result, data, announced=None, status_moved=4):
    return struct.pack("<BBHH", status_moved, result, len(data) if announced is None else announced, len(data)) + data


def key_seeds():
    info = b"ZO600 KEY V1.00".ljust(16, b"\0") + b"KEY0001".ljust(16, b"\0")
    params = bytes([16]) + struct.pack("<Hh", 0x20, 5) + bytes(range(16))
    ok = key_reply(0, b"")
    calls = [key_reply(0, info), key_reply(0, bytes(range(16))), key_reply(0, bytes(range(16, 32))), ok, ok,
             key_reply(0, bytes(256)), key_reply(0, bytes(range(256))), ok, key_reply(0, bytes(16)),
             key_reply(0, bytes(range(16))), ok, ok, ok, ok, ok]
    write("corpus/key_replies/whole-replies.bin", bytes([3]) + key_reply(0, info) + params + b"".join(calls))
    refusals = [key_reply(9, b""), key_reply(0, bytes(8), announced=0xFFFF), key_reply(0, bytes(15), announced=16),
                key_reply(11, b"")]
    write("corpus/key_replies/refusals.bin", bytes([0xFF]) + key_reply(0, info) + params + b"".join(refusals))


def section_file(elf_name, names, value, promised=None):
    """A selection file: the ELF file's name, the unselected records' names, the value."""
    out = elf_name.ljust(64, b"\0")[:64] + struct.pack("<I", len(names) if promised is None else promised)
    return out + b"".join(n.ljust(32, b"\0") for n in names) + struct.pack("<I", value)


def section_seeds():
    # Each input is a byte (the array sizes and a selection to save) and the file of prog.elf.
    write("corpus/section_file/rodata-left-out.bin", b"\x05" + section_file(b"prog.elf", [b".rodata"], 1))
    write("corpus/section_file/all-selected.bin", b"\x07" + section_file(b"prog.elf", [], 0))
    write("corpus/section_file/other-program.bin", b"\x01" + section_file(b"other.elf", [b".text"], 1))
    write("corpus/section_file/names-missing.bin", b"\x02" + section_file(b"prog.elf", [b".text"], 1, promised=5)[:-4])
    write("corpus/section_file/name-field-only.bin", b"\x03" + b"prog.elf".ljust(64, b"\0"))


def isp_burn(flags, records):
    """The image part of an isp_replies input: flags (1 SQI flash, 2 run), records (offset, length, fill)."""
    return bytes([flags, len(records)]) + b"".join(struct.pack("<HHB", o, n - 1, fill) for o, n, fill in records)


HONEST, CUT, MADE_UP = 0, 1, 2


def isp_cut(n):
    return struct.pack("<BH", CUT, n)


def isp_made_up(sw, data, announced=None):
    return struct.pack("<BBHH", MADE_UP, sw, len(data) if announced is None else announced, len(data)) + data


def isp_seeds():
    # After the image, one answer per request (open, addresses, erase, writes, reads, restart);
    # requests past the input's end are answered honestly.
    write("corpus/isp_replies/code-two-records.bin", isp_burn(2, [(0x10, 0x900, 0x31), (0x2000, 16, 0)]))
    write("corpus/isp_replies/sqi-three-packets.bin", isp_burn(1, [(0x800, 0x1300, 0x5A)]))
    write("corpus/isp_replies/outside-the-flash.bin", isp_burn(0, [(0xFFF0, 0x1000, 1)]))
    honest = bytes([HONEST])
    write("corpus/isp_replies/write-refused.bin",
          isp_burn(0, [(0x10, 64, 9)]) + honest * 4 + isp_made_up(6, b""))
    write("corpus/isp_replies/read-back-differs.bin",
          isp_burn(1, [(0, 64, 9)]) + honest * 3 + isp_cut(0) + isp_cut(64))
    write("corpus/isp_replies/read-back-longer.bin",
          isp_burn(1, [(0, 8, 9)]) + honest * 3 + isp_made_up(0, bytes(8), announced=0x4000))
    write("corpus/isp_replies/no-flash-addresses.bin", isp_burn(0, [(0, 8, 9)]) + honest + isp_cut(4))


def ini_seeds():
    # The file's text, a section, a key and a value, separated by NUL bytes (no value: removal).
    settings = b"\xef\xbb\xbf[Burn]\r\nChip = QV12\r\nPort='3'\r\n\r\n[burn]\r\nChip=second\r\n[Window]\r\nx=1"
    write("corpus/ini/change-crlf.bin", b"\0".join([settings, b"BURN", b" chip ", b" \"QV08\" "]))
    write("corpus/ini/add-key.bin", b"\0".join([settings, b"Window", b"y", b"0x20"]))
    write("corpus/ini/new-file.bin", b"\0".join([b"", b"Main", b"Path", b"C:\\tools\\burn.dat"]))
    write("corpus/ini/remove-key.bin", b"\0".join([settings, b"Burn", b"Port"]))
    write("corpus/ini/refused-names.bin", b"\0".join([settings, b"a]b", b"k=v", b"1"]))


def chip_list_seeds():
    # Beside the toolkit's own ChipConfig.xml: both readers' odd cases in one list.
    chips = """<?xml version="1.0" encoding="utf-8"?>
<ChipClassifyList>
  <Chip Describe="  QV12 Lite (early) "><FlashAddrBase>80000000</FlashAddrBase></Chip>
  <Chip Describe="QV12 (512K, series 600)"><DebugDockingCommand>600</DebugDockingCommand><VeskType> 12 </VeskType>
    <FlashAddrBase>10000000</FlashAddrBase><SQIAddrBase>0x20000000</SQIAddrBase></Chip>
  <Chip><VeskType>6</VeskType><FlashAddrBase>44000000</FlashAddrBase><SQIAddrBase>4500g000</SQIAddrBase></Chip>
  <Other Describe="QV08 SDRAM"><VeskType> 108 </VeskType><DebugDockingCommand>+3008abc</DebugDockingCommand>
    <FlashAddrBase>
      0X80000000
    </FlashAddrBase><SQIAddrBase><![CDATA[88]]>000000</SQIAddrBase><SDRAM>b0000000</SDRAM></Other>
  <Chip Describe="QV20 (new)"><VeskType>7</VeskType><DebugDockingCommand>700</DebugDockingCommand>
    <FlashAddrBase>0x123456789</FlashAddrBase><SQIAddrBase>0x</SQIAddrBase></Chip>
  <Chip Describe="qv30 second"><VeskType>-3</VeskType></Chip>
</ChipClassifyList>
"""
    write("corpus/chip_list/odd-chips.xml", chips.encode())
    write("corpus/chip_list/nested-list.xml",
          b"<Top><A/><chipclassifylist><Chip Describe=\"A\"/></chipclassifylist><ChipClassifyList>"
          b"<Chip Describe=\"B\"><VeskType>6</VeskType><FlashAddrBase>2</FlashAddrBase></Chip></ChipClassifyList></Top>")
    write("corpus/chip_list/not-closed.xml", b"<ChipClassifyList><Chip Describe=\"QV12\"><VeskType>6</VeskType>")


def template_store(records, index_size=4):
    """The service's template file: magic, index size, records, CRC-32 of all before it."""
    out = b"WBFSTORE" + struct.pack("<II", index_size, len(records))
    for identity, sub_factor, index, template, payload in records:
        out += identity.ljust(76, b"\0") + bytes([sub_factor]) + struct.pack("<I", len(index))
        out += b"".join(struct.pack("<I", v) for v in index)
        out += struct.pack("<I", len(template)) + template + struct.pack("<I", len(payload)) + payload
    return out + struct.pack("<I", zlib.crc32(out))


def template_store_seeds():
    guid = struct.pack("<IIHH8B", 2, 0x6B1D2A3C, 0x11, 0x22, *range(8))
    sid = struct.pack("<II", 3, 12) + bytes([1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0])
    records = [(guid, 1, [1, 2, 3, 4], bytes(range(40)), b""), (sid, 6, [0, 0, 0, 0], b"\x01" * 9, b"payload")]
    write("corpus/template_store/two-records.db", template_store(records))
    write("corpus/template_store/empty.db", template_store([]))
    write("corpus/template_store/other-index-size.db", template_store([], index_size=8))
    damaged = bytearray(template_store(records))
    damaged[100] ^= 1
    write("corpus/template_store/check-value-wrong.db", bytes(damaged))


def wbf_sample(flags, size_offset, bir, answers=b""):
    """flags (1 enrolling, purpose in bits 1-2), the buffer's size offset from 13,964 (+8), BIR bytes, answers."""
    return bytes([flags, size_offset + 8]) + struct.pack("<H", len(bir)) + bir + answers


def wbf_answer(returned, data=b""):
    return struct.pack("<HH", returned, len(data)) + data


def wbf_seeds():
    header = bytearray(76)
    struct.pack_into("<HH", header, 72, 0x1B, 0x401)
    sample = bytes(header).ljust(136, b"\0") + bytes(range(256)) * 4
    write("corpus/wbf_sample/verify-whole-bir.bin", wbf_sample(0, 0, sample))
    write("corpus/wbf_sample/longer-buffer.bin", wbf_sample(4, 7, sample))
    write("corpus/wbf_sample/one-byte-short.bin", wbf_sample(0, -1, sample))
    write("corpus/wbf_sample/other-format.bin", wbf_sample(2, 0, bytes(76)))
    resume = bytes(header).ljust(136, b"\0") + struct.pack("<I", 0x12345678)
    write("corpus/wbf_sample/resume-capture-short.bin", wbf_sample(0, 0, resume, wbf_answer(13983)))
    write("corpus/wbf_sample/resume-while-enrolling.bin",
          wbf_sample(5, 0, resume, wbf_answer(4, b"\0\0\0\0") + wbf_answer(13988) + wbf_answer(13988, b"\x01" * 40)))


def sqi_text(text):
    return bytes([len(text)]) + text


def sqi_item(address, data):
    return sqi_text(address) + struct.pack("<H", len(data)) + data


def sqiwriter_seeds():
    # Merge (first byte even): the entry text, the item count, then per item an address text and
    # a file. Settings (first byte odd): SqiWriter.ini.
    formatted = dat(0x80000100, [], [(0x88000000, bytes(range(32))), (0x88001000, b"\x5A" * 8)])
    write("corpus/sqiwriter/merge-formatted-and-plain.bin",
          b"\0" + sqi_text(b"80000100") + b"\x02" + sqi_item(b"", formatted) + sqi_item(b"88002000", b"plain data"))
    write("corpus/sqiwriter/merge-damaged-file.bin",
          b"\0" + sqi_text(b"1000") + b"\x01" + sqi_item(b"", formatted[:-6]))
    write("corpus/sqiwriter/merge-bad-address.bin", b"\0" + sqi_text(b"10") + b"\x01" + sqi_item(b"88g0", b"x"))
    write("corpus/sqiwriter/settings.bin",
          b"\x01[SqiWriter_Setting]\r\nBurnMode=0\r\nInnerFlash=\"C:\\burn\\inner.dat\"\r\nOuterFlash= outer.dat \r\n"
          b"InnerCheck=1\r\nOuterCheck=0x10\r\n")
    write("corpus/sqiwriter/settings-long-path.bin",
          b"\x01[sqiwriter_setting]\nInnerFlash=" + b"a" * 258 + b" b\nOuterFlash='q'\n")


def cmdbench_seeds():
    write("corpus/cmdbench_command/get-info.txt", b"EF 01 04 00 00 00\r\n")
    write("corpus/cmdbench_command/split-pair.txt", b"e f0\n1 4")
    write("corpus/cmdbench_command/illegal.txt", b"EF 0G")
    write("corpus/cmdbench_command/past-512-bytes.txt", b"ab" * 512 + b"zz")


def bench_seeds():
    # Settings (first byte even): probe, module, USB0, key, the two counts, the schedule's text.
    schedule = b"# enrol finger 3\nempty 2\nfinger 3 1 1\n\nglue 1\nfinger 10 16 4  # a probe\n"
    write("corpus/bench/settings-all-set.bin",
          b"\0" + b"\0".join([b"scsi", b"blank", b"arc", b"unplugged", b"1000", b"7", schedule]))
    write("corpus/bench/settings-refused.bin",
          b"\0" + b"\0".join([b"USB", b"calibrated ", b"", b"maybe", b"1001", b"+5", b"finger 11 1 1\n"]))
    write("corpus/bench/settings-defaults.bin", b"\0")
    # State file (first byte odd): the memory's size, then its file.
    header = b"TKBENCH1" + b"mem".ljust(24, b"\0") + struct.pack("<II", 16, 4242) + bytes(24)
    write("corpus/bench/state-held.bin", b"\x01" + struct.pack("<H", 16) + header + bytes(range(16)))
    write("corpus/bench/state-other-size.bin", b"\x01" + struct.pack("<H", 32) + header + bytes(range(32)))
    write("corpus/bench/state-short.bin", b"\x01" + struct.pack("<H", 16) + header + bytes(15))
    write("corpus/bench/state-other-name.bin",
          b"\x01" + struct.pack("<H", 16) + header.replace(b"mem\0", b"mem2") + bytes(16))


def module_drive_seeds():
    # Replies as the key's (key_reply): the open's first, then one per call.
    info = key_reply(0, b"QV03 1.0".ljust(16, b"\0") + b"230615A00017".ljust(16, b"\0"))
    write("corpus/module_drive_replies/whole-replies.bin",
          info + info + key_reply(2, b"") + key_reply(0, bytes(range(64))) + key_reply(0, bytes(6912)))
    write("corpus/module_drive_replies/refusals.bin",
          info + key_reply(0, bytes(8), announced=0xFFFF) + key_reply(3, b"") + key_reply(8, b"\x01"))


def reproducers():
    """Inputs that broke a target's property before their faults were mended."""
    info = b"ZO600 KEY V1.00".ljust(16, b"\0") + b"KEY0001".ljust(16, b"\0")
    params = bytes([16]) + struct.pack("<Hh", 0x20, 5) + bytes(range(16))
    # A key whose status phase moves nothing: the zero-filled block read as success, the drive adopted.
    write("corpus/key_replies/open-status-moves-nothing.bin", bytes([3]) + key_reply(0, b"", status_moved=0))
    # A status phase of 3 bytes on a later call.
    write("corpus/key_replies/status-three-bytes.bin",
          bytes([3]) + key_reply(0, info) + params + key_reply(0, info, status_moved=3))
    # The device information 8 bytes long where 32 were announced.
    write("corpus/key_replies/device-info-short.bin",
          bytes([3]) + key_reply(0, info) + params + key_reply(0, info[:8], announced=32))
    # A module on a drive whose status phase moves nothing.
    write("corpus/module_drive_replies/open-status-moves-nothing.bin", key_reply(0, b"", status_moved=0))
    # A record of zeros: its write acknowledged and not done, its read-back answered with one
    # byte where the whole packet was announced.
    write("corpus/isp_replies/read-back-one-byte-of-zeros.bin",
          isp_burn(0, [(0x10, 16, 0)]) + bytes([HONEST]) * 4 + isp_cut(0) + bytes([HONEST]) +
          isp_made_up(0, b"\0", announced=16))
    # A key beginning with '[' whose line then reads as a section header.
    write("corpus/ini/key-opening-bracket.bin", b"\0".join([b"[s]\nk=1\n", b"s", b"[a", b"b]"]))
    # An empty selection file.
    write("corpus/section_file/empty-file.bin", b"\x02")
    # As found: parameters of an empty input, then NK_SM1Encry's key announcing 16640 result bytes
    # and sending none; with no buffer for the empty result the data were never fetched, and the
    # call succeeded with *outLen 16640.
    write("corpus/key_replies/sm1-empty-input-result-announced.bin", base64.b64decode(
        "AwQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAASQAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAVgAAQQAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAALcAAGwAAAAAAAAgMCBLRVkgVjECE0tFWSBWAAAAAAAAAAA="))
    # As found: settings whose OuterFlash holds a carriage return with no line feed after it; the
    # loaded path could not be saved.
    write("corpus/sqiwriter/settings-path-lone-carriage-return.bin", base64.b64decode(
        "AVtTcWlXcml0ZXJfU2V0dGluZ10NCkJ1cm5Nb2RlPTANCklubmVyRmxhc2g9IkM6XElubm5caW5uZXIuZGF0IgFbc3Fpd3JpdGVyX3Nl"
        "dHRpbmddCklubmVyRmxhc2g9YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhDWFhYWFhYWFhYWFh"
        "YWFhYWFhYWFhCk91dGVyRmxhc2g9IG91dGVyLmRhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhdCANYQpJYQ=="))
    # As fuzzing found them: a probe on USB whose first call's data phase moves 23 of the 64 bytes
    # the target announces (cut 0x18); its status block moves 3 bytes (cut 4).
    write("corpus/probe_replies/usb-read-memory-23-of-64.bin", b"\x36\x24\x18")
    write("corpus/probe_replies/usb-status-three-bytes.bin", b"\x04\x04")
    # QV_RunState on USB after two replies whose data never come: each read gives 16 and the
    # exchange is repeated, until the target's whole reply.
    write("corpus/probe_replies/usb-run-state-after-silent-replies.bin", b"\x00" + probe_call() * 3 +
          probe_call(probe_reply(3, b"", announced=4), probe_reply(0, b"", announced=1)))


def main():
    elf_reproducers()
    key_seeds()
    section_seeds()
    isp_seeds()
    ini_seeds()
    chip_list_seeds()
    template_store_seeds()
    wbf_seeds()
    sqiwriter_seeds()
    cmdbench_seeds()
    bench_seeds()
    module_drive_seeds()
    reproducers()

    write("corpus/formatted_dat/two-records-one-cell.dat",
          dat(0x80000100, [(0x40000000, 1, 0)], [(0x80000000, bytes(range(16))), (0x80000100, b"\xAA" * 8)]))
    write("corpus/formatted_dat/empty.dat", dat(0, [], []))
    write("corpus/formatted_dat/record-past-the-end.dat",
          struct.pack("<IIB", 0x12345678, 0, 0) + struct.pack("<II", 0x1000, 0x80000000) + b"\x01\x02")
    write("corpus/formatted_dat/clear-image.dat", bytes(12))

    write("corpus/leb128/values.bin", bytes([0x02, 0x7F, 0x80, 0x01, 0xE5, 0x8E, 0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F]))
    write("corpus/leb128/too-long.bin", bytes([0x80] * 10 + [0x01]))
    write("corpus/leb128/cut-off.bin", bytes([0x80, 0x80]))

    gray = bmp8(4, 2, [bytes([0, 64, 128, 255]), bytes([1, 2, 3, 4])])
    write("corpus/bmp/gray-4x2.bmp", gray)
    write("corpus/bmp/rows-missing.bmp", gray[:-4])

    # The first byte picks the transport: even USB, odd SCSI.
    write("corpus/probe_replies/usb-whole-replies.bin", b"\x00" + probe_whole_calls())
    write("corpus/probe_replies/scsi-whole-replies.bin", b"\x01" + probe_whole_calls())
    write("corpus/probe_replies/more-announced-than-sent.bin",
          b"\x00" + probe_call(probe_reply(0, b"\x01\x02", announced=0xFFFF), probe_reply(4, b"")))
    write("corpus/probe_replies/failures.bin", b"\x01" + probe_call(probe_reply(1, b"")) +
          probe_call(*[probe_reply(5, b"")] * 8) + probe_call(probe_reply(0x7F, b"\x00")))
    write("corpus/probe_replies/cut-phases.bin", b"\x00" + probe_call(status_moved=3) + probe_call(data_moved=100) +
          probe_call(status_moved=0, data_moved=0))

    write("corpus/module_replies/device-info.bin",
          module_reply(0, b"QV03 1.0".ljust(16, b"\0") + b"230615A00017".ljust(16, b"\0")))
    write("corpus/module_replies/short-frame.bin", module_reply(0, bytes(32)) + module_reply(0, bytes(100), announced=6913))
    write("corpus/module_replies/errors.bin",
          module_reply(2, b"") + module_reply(3, b"\x01") + module_reply(0, b"", announced=0xFFFF))


if __name__ == "__main__":
    main()
