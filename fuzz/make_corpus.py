"""Seed corpora of the fuzz targets, written at run time.

    make_corpus.py OUT_DIR [--model DIR ...] [--upf DIR]

The model directories are ground-state directories written by
write_model_crystal; the UPF folder holds real pseudopotential files. Each
target gets a folder OUT_DIR/<target> of seeds laid out as that target reads
its input (see the comment at the top of each fuzz_*.cpp).
"""
import argparse
import os
import re
import struct

SEP = b"@@FILE@@"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def records(data):
    """The records of a framed record file."""
    out, pos = [], 0
    while pos + 4 <= len(data):
        (n,) = struct.unpack_from("<i", data, pos)
        out.append(data[pos + 4:pos + 4 + n])
        pos += 8 + n
    return out


def record(payload):
    return struct.pack("<i", len(payload)) + payload + struct.pack("<i", len(payload))


class corpus:
    def __init__(self, root):
        self.root = root
        self.count = {}

    def add(self, target, data):
        d = os.path.join(self.root, target)
        os.makedirs(d, exist_ok=True)
        i = self.count.get(target, 0)
        self.count[target] = i + 1
        with open(os.path.join(d, "seed-%03d" % i), "wb") as f:
            f.write(data)


def moment_matrix(model):
    """moment.matrix assembled from the OUT.momentK files of a model directory."""
    eig = records(read(os.path.join(model, "OUT.EIGEN")))
    islda, nkpt, mx = struct.unpack_from("<3i", eig[0])
    out = record(struct.pack("<3i", nkpt, islda, mx))
    for s in range(1, islda + 1):
        for k in range(1, nkpt + 1):
            recs = records(read(os.path.join(model, "OUT.momentK.%03d.%d" % (k, s))))
            for r in recs[1:4]:
                out += record(r)
    return out, nkpt, islda, mx


def plane_wave_difference(model):
    """A G vector that pairs plane waves of k-point 1: the difference of its first two k+G."""
    recs = records(read(os.path.join(model, "OUT.GKK")))
    gkx, gky, gkz = (struct.unpack("<%dd" % (len(r) // 8), r) for r in recs[5:8])
    return gkx[1] - gkx[0], gky[1] - gky[0], gkz[1] - gkz[0]


def grid_file(n1, n2, n3, nnode, nstates, four_integer_header=False):
    """A grid whose values encode state and point: 1000*s + g."""
    npoint = n1 * n2 * n3
    nr = npoint // nnode
    if four_integer_header:
        out = record(struct.pack("<4i", n1, n2, n3, nnode))
    else:
        out = record(struct.pack("<5i", n1, n2, n3, nnode, nstates))
    out += record(struct.pack("<9d", 1, 0, 0, 0, 2, 0, 0, 0, 3))
    for s in range(1, nstates + 1):
        for k in range(nnode):
            out += record(struct.pack("<%dd" % nr, *[1000.0 * s + g for g in range(k * nr, (k + 1) * nr)]))
    return out


NUMBERS = re.compile(rb"<([A-Za-z_][\w.]*)([^<>]*)>([\s0-9eEdD+\-.]*)</\1>")


def small_upf(data, n=6):
    """A real UPF file cut down to n radial points: every data tag whose count
    is a multiple of the mesh keeps the first n values of each mesh-long
    column, and the attributes that count mesh points follow. The small seeds
    keep the layout of the real files, and the fuzzer gets through far more of
    them per second (fuzz/README.md has the rates)."""
    m = re.search(rb'mesh_size\s*=\s*"\s*(\d+)', data) or re.search(rb'<PP_MESH[^>]*\smesh\s*=\s*"\s*(\d+)', data)
    if not m:
        return None
    mesh = int(m.group(1))
    if mesh <= n:
        return None

    def cut(t):
        values = t.group(3).split()
        if not values or len(values) % mesh:
            return t.group(0)
        kept = [v for j in range(len(values) // mesh) for v in values[j * mesh:j * mesh + n]]
        attrs = re.sub(rb'(\ssize\s*=\s*")\s*\d+', lambda a: a.group(1) + str(len(kept)).encode(), t.group(2))
        body = b"\n" + b"\n".join(b" ".join(kept[i:i + 4]) for i in range(0, len(kept), 4)) + b"\n"
        return b"<" + t.group(1) + attrs + b">" + body + b"</" + t.group(1) + b">"

    out = NUMBERS.sub(cut, data)
    out = re.sub(rb'(\s(?:mesh_size|mesh)\s*=\s*")\s*\d+', lambda a: a.group(1) + str(n).encode(), out)
    return re.sub(rb'(cutoff_radius_index\s*=\s*")\s*(\d+)',
                  lambda a: a.group(1) + str(min(int(a.group(2)), n)).encode(), out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--model", action="append", default=[])
    ap.add_argument("--upf")
    a = ap.parse_args()
    c = corpus(a.out)

    for m in a.model:
        f = lambda name: read(os.path.join(m, name))
        have = lambda name: os.path.exists(os.path.join(m, name))
        binaries = ["OUT.EIGEN", "OUT.GKK", "IN.WG", "OUT.momentK.001.1", "OUT.RHO"]
        texts = ["RPA.input", "symm.input", "atom.config", "REPORT"]

        for b in binaries:
            c.add("fuzz_record_file", b"\x00" + f(b))
        # begin, int, real, complex, end, skip, rewind, and array reads of 3 values
        c.add("fuzz_record_file", b"\x0c" + bytes([0, 1, 2, 3, 7, 8, 9, 0x34, 0x35, 0x36, 10, 11]) + f("OUT.EIGEN"))

        for t in texts:
            c.add("fuzz_free_read", b"\x00" + f(t))
        c.add("fuzz_free_read", b"\x08" + bytes([3, 4, 0x14, 0x0b, 5, 6, 0x16, 7]) + f("RPA.input"))
        c.add("fuzz_free_read", b"\x06" + bytes([3, 0, 0x14, 0x14, 0x14, 0]) + f("atom.config"))
        c.add("fuzz_free_read", b"\x03" + bytes([1, 2, 7]) + b"2*1.5D0, (1.0,-2.), 'a b' /\n,,3 x\n")

        c.add("fuzz_keyword_search", bytes([9]) + b"LATTICE\n" + f("atom.config"))
        c.add("fuzz_keyword_search", bytes([9]) + b"IN.ATOM\n" + f("REPORT"))
        c.add("fuzz_keyword_search", bytes([5]) + b"abc\n" + b"x = 1\n  ABC\t= value ! note\n# abc\n")

        c.add("fuzz_atom_config", f("atom.config"))
        c.add("fuzz_rpa_input", f("RPA.input"))
        c.add("fuzz_geometry", struct.pack("<d", 1.2) + f("symm.input") + SEP + f("atom.config"))
        c.add("fuzz_geometry", struct.pack("<d", 2.5) + b"2\nop\n1 0 0\n0 1 0\n0 0 1\n0 0 0\nop\n0 -1 0\n1 0 0\n0 0 1\n0 0 0\n"
              + SEP + b"1\nLATTICE\n5.29 0 0\n0 5.29 0\n0 0 5.29\n")

        c.add("fuzz_band_data", f("OUT.EIGEN") + SEP + f("OUT.overlap_uk.2"))

        eig = records(f("OUT.EIGEN"))
        islda, nkpt, mx = struct.unpack_from("<3i", eig[0])
        wf = [f("OUT.GKK"), f("IN.WG")]
        if have("OUT.GKK_2"):
            wf += [f("OUT.GKK_2"), f("IN.WG_2")]
        c.add("fuzz_wavefunction", struct.pack("<3i", nkpt, islda, mx) + SEP.join(wf))

        g = plane_wave_difference(m)
        for spin in (1, 2) if have("IN.WG_2") else (1,):
            files = [f("OUT.GKK"), f("IN.WG")] + ([f("IN.WG_2")] if have("IN.WG_2") else [])
            for op in range(3):
                c.add("fuzz_plane_wave_matrices", bytes([mx, 2, 1, spin - 1, op]) + struct.pack("<6d", *g, *(-x for x in g))
                      + SEP.join(files))

        if nkpt <= 3 and islda <= 2:
            mm, nkpt, islda, mx = moment_matrix(m)
            c.add("fuzz_momentum", bytes([nkpt, islda, mx, 0]) + mm)
            parts = [mm]
            for s in (1, 2):
                for k in (1, 2, 3):
                    name = "OUT.momentK.%03d.%d" % (k, s)
                    parts.append(f(name) if have(name) else b"")
            while parts and parts[-1] == b"":
                parts.pop()
            c.add("fuzz_momentum", bytes([nkpt, islda, mx, 1]) + SEP.join(parts))

        setup = ["OUT.EIGEN", "OUT.overlap_uk.2", "RPA.input", "symm.input", "atom.config", "OUT.GKK", "IN.WG",
                 "OUT.GKK_2", "IN.WG_2", "OUT.momentK.001.1", "OUT.momentK.002.1", "OUT.momentK.001.2",
                 "OUT.momentK.002.2"]
        parts = [f(n) if have(n) else b"" for n in setup]
        c.add("fuzz_screenmat_setup", SEP.join(parts))
        rpa = f("RPA.input").split(b"\n")
        rpa[0] = b"0" if rpa[0].strip() == b"1" else b"1"
        parts[2] = b"\n".join(rpa)
        c.add("fuzz_screenmat_setup", SEP.join(parts))

        c.add("fuzz_gridxsf", f("OUT.RHO") + SEP + b"1\n" + SEP + f("REPORT") + SEP + f("atom.config"))
        c.add("fuzz_gridxsf", grid_file(2, 2, 2, 2, 3) + SEP + b"2\n" + SEP + f("REPORT") + SEP + f("atom.config"))
        c.add("fuzz_gridxsf", grid_file(3, 1, 2, 1, 1, four_integer_header=True) + SEP + SEP + f("REPORT")
              + SEP + f("atom.config"))

    if a.upf:
        for name in sorted(os.listdir(a.upf)):
            if name.lower().endswith(".upf"):
                data = read(os.path.join(a.upf, name))
                c.add("fuzz_upf", b"\x00" + data)
                c.add("fuzz_upf", b"\x01" + data)
                small = small_upf(data)
                if small:
                    c.add("fuzz_upf", b"\x00" + small)
                    c.add("fuzz_upf", b"\x01" + small)


if __name__ == "__main__":
    main()
