#!/usr/bin/python3
"""The EngineNeedleValue call of the manifold gauge made the way a short Python harness over the
same emulator would make it (Debian python3-unicorn), timed beside the bench's own benchmark of
the same call, so the two are compared in one run on one machine.

  tools/guest_call_reference.py [BUILD_DIR]      (default: build)

The module is mapped at its preferred base (no relocation needed), the callback's address comes
from `gaugebench info`, and each call pushes a HostVariable record's address and returns through
`call eax ; fstp qword [result]` to a fixed stop address (the bench does that call and store on
the host side, counting them as the two instructions they stand for). Like the
bench, the harness counts the guest instructions of each call (a code hook: the plain way to
have a count and an instruction budget); the counts must agree with the bench's.
"""
import re
import struct
import subprocess
import sys
import time

from unicorn import Uc, UC_ARCH_X86, UC_HOOK_CODE, UC_MODE_32, UC_PROT_ALL
from unicorn.x86_const import UC_X86_REG_EAX, UC_X86_REG_ESP

VALUES = {"manifold_in_range": 20000.0, "manifold_folded": 102400.0, "manifold_negative": -5.0}
CALLS = 20000


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count = struct.unpack_from("<H", image, pe + 6)[0]
    optional = struct.unpack_from("<H", image, pe + 20)[0]
    base, _, _ = struct.unpack_from("<III", image, pe + 24 + 28)
    size_of_image = struct.unpack_from("<I", image, pe + 24 + 56)[0]
    table = pe + 24 + optional
    out = []
    for i in range(count):
        _, vsize, rva, raw_size, raw_at = struct.unpack_from("<8sIIII", image, table + 40 * i)
        out.append((rva, image[raw_at:raw_at + min(raw_size, vsize)]))
    return base, size_of_image, out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    module = f"{build}/gau/manifold_gauge.gau"
    info = subprocess.run([f"{build}/bench/cli/gaugebench", "info", module], capture_output=True, text=True, check=True).stdout
    callback = int(re.search(r"updateCallback EngineNeedleValue at (0x[0-9A-Fa-f]+)", info).group(1), 16)
    image = open(module, "rb").read()
    base, size, parts = sections(image)

    uc = Uc(UC_ARCH_X86, UC_MODE_32)
    uc.mem_map(base, (size + 0xFFF) & ~0xFFF, UC_PROT_ALL)
    uc.mem_write(base, image[:0x400])
    for rva, data in parts:
        uc.mem_write(base + rva, data)
    stack, data, code = 0x00100000, 0x40000000, 0x7FFD0000
    uc.mem_map(stack, 0x100000)
    uc.mem_map(data, 0x1000)
    uc.mem_map(code, 0x1000)
    variable, result = data, data + 0x100
    # fninit ; fldcw [cw] at code+0x100; call eax ; fstp qword [result] at code
    uc.mem_write(data + 0x200, struct.pack("<H", 0x027F))
    uc.mem_write(code + 0x100, b"\xDB\xE3\xD9\x2D" + struct.pack("<I", data + 0x200))
    uc.emu_start(code + 0x100, code + 0x108)
    uc.mem_write(code, b"\xFF\xD0\xDD\x1D" + struct.pack("<I", result))
    stop = code + 8
    counted = [0]

    def count(uc, address, size, _):
        counted[0] += 1

    uc.hook_add(UC_HOOK_CODE, count)

    print(f"Python harness (unicorn {__import__('unicorn').__version__}), {CALLS} calls each:")
    python_us = {}
    for name, value in VALUES.items():
        uc.mem_write(variable, struct.pack("<IIId", 0, 0, 0, value))
        counted[0] = 0
        start = time.process_time()
        for _ in range(CALLS):
            esp = stack + 0x100000 - 0x100
            uc.mem_write(esp - 4, struct.pack("<I", variable))
            uc.reg_write(UC_X86_REG_ESP, esp - 4)
            uc.reg_write(UC_X86_REG_EAX, callback)
            uc.emu_start(code, stop)
        python_us[name] = (time.process_time() - start) / CALLS * 1e6
        shown = struct.unpack("<d", uc.mem_read(result, 8))[0]
        instructions = counted[0] // CALLS - 2  # less the harness's call and fstp
        print(f"  {name:20s} {python_us[name]:8.2f} us CPU per call  ({instructions} guest instructions, shows {shown:g})")

    bench = subprocess.run([f"{build}/tests/benchmarks/gauge_benchmarks", "--benchmark_filter=EngineNeedleValueCall/manifold",
                            "--benchmark_format=csv"], capture_output=True, text=True, check=True).stdout
    print("Bench (gauge_benchmarks), same calls:")
    for line in bench.splitlines():
        m = re.match(r'"EngineNeedleValueCall/(\w+)",\d+,[\d.e+]+,([\d.e+]+),ns,.*?,(\d+)', line)
        if m and m.group(1) in python_us:
            us = float(m.group(2)) / 1000
            print(f"  {m.group(1):20s} {us:8.2f} us CPU per call  ({m.group(3)} guest instructions; "
                  f"{python_us[m.group(1)] / us:.0f} times faster than the Python harness)")


if __name__ == "__main__":
    main()
