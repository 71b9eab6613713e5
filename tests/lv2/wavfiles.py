"""Just enough RIFF/WAVE for the host tests: 24-bit PCM and 32-bit float,
plain or WAVE_FORMAT_EXTENSIBLE, read and written whole."""

import array
import struct

PCM, FLOAT, EXTENSIBLE = 1, 3, 0xFFFE
SUBFORMAT_TAIL = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"


class Wave:
    """Interleaved samples: 24-bit integers (kind "int24") or floats
    (kind "float"), `channels` to a frame."""

    def __init__(self, channels, rate, kind, samples):
        self.channels, self.rate, self.kind, self.samples = channels, rate, kind, samples

    @property
    def frames(self):
        return len(self.samples) // self.channels

    def channel(self, c):
        return self.samples[c::self.channels]


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF/WAVE file")
    at, fmt, body = 12, None, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if cid == b"fmt ":
            fmt = data[at + 8:at + 8 + size]
        elif cid == b"data":
            body = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    if fmt is None or body is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    if tag == EXTENSIBLE:
        tag = struct.unpack_from("<H", fmt, 24)[0]
    if tag == PCM and bits == 24:
        samples = array.array("i", (int.from_bytes(body[i:i + 3], "little", signed=True)
                                    for i in range(0, len(body) - 2, 3)))
        return Wave(channels, rate, "int24", samples)
    if tag == FLOAT and bits == 32:
        samples = array.array("f")
        samples.frombytes(body[:len(body) // 4 * 4])
        return Wave(channels, rate, "float", samples)
    raise ValueError(f"{path}: format {tag} with {bits} bits is neither 24-bit PCM nor 32-bit float")


def write(path, wave):
    if wave.kind == "int24":
        body = b"".join(v.to_bytes(3, "little", signed=True) for v in wave.samples)
        tag, bits = PCM, 24
    else:
        body = array.array("f", wave.samples).tobytes()
        tag, bits = FLOAT, 32
    block = wave.channels * bits // 8
    fmt = struct.pack("<HHIIHH", EXTENSIBLE, wave.channels, wave.rate, wave.rate * block, block, bits)
    fmt += struct.pack("<HHIH", 22, bits, 0, tag) + SUBFORMAT_TAIL
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(body)) + body
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


def tofloat(wave):
    """24-bit samples as the floats x / 2^23 (exact)."""
    return Wave(wave.channels, wave.rate, "float", array.array("f", (v / 8388608.0 for v in wave.samples)))


def first(wave, frames):
    return Wave(wave.channels, wave.rate, wave.kind, wave.samples[:frames * wave.channels])
