"""usage: makeicon.py PICTURE.svg ICON.ico

Renders a square picture in the sizes that Windows shows and packs them into an icon file.
"""
import struct
import subprocess
import sys
import zlib

SIZES = (16, 20, 24, 32, 48, 64)


def paeth(left, above, corner):
    guess = left + above - corner
    return min((left, above, corner), key=lambda value: abs(guess - value))


def decode_png(png, size):
    """The rows of an 8-bit RGBA picture."""
    packed, at = b"", 8
    while at < len(png):
        length, kind = struct.unpack_from(">I4s", png, at)
        if kind == b"IDAT":
            packed += png[at + 8:at + 8 + length]
        at += length + 12
    data, stride = zlib.decompress(packed), 4 * size + 1
    rows = [bytearray(stride + 3)]
    for start in range(0, size * stride, stride):
        row, above = bytearray(4) + data[start + 1:start + stride], rows[-1]
        for x in range(4, len(row)):
            near = row[x - 4], above[x], above[x - 4]
            guesses = 0, near[0], near[1], (near[0] + near[1]) // 2, paeth(*near)
            row[x] = (row[x] + guesses[data[start]]) % 256
        rows.append(row)
    return [row[4:] for row in rows[1:]]


def render(picture, size):
    """A bitmap with an empty mask: Windows XP cannot read a PNG inside an icon."""
    png = subprocess.check_output(["rsvg-convert", "-w", str(size), "-h", str(size), picture])
    pixels = bytearray().join(reversed(decode_png(png, size)))
    pixels[0::4], pixels[2::4] = pixels[2::4], pixels[0::4]
    mask = bytes((size + 31) // 32 * 4 * size)
    return struct.pack("<IiiHH24x", 40, size, 2 * size, 1, 32) + pixels + mask


def main(picture, icon):
    directory, images = struct.pack("<HHH", 0, 1, len(SIZES)), b""
    for size in SIZES:
        image = render(picture, size)
        offset = 6 + 16 * len(SIZES) + len(images)
        directory += struct.pack("<BBxxHHII", size, size, 1, 32, len(image), offset)
        images += image
    with open(icon, "wb") as file:
        file.write(directory + images)


if __name__ == "__main__":
    main(*sys.argv[1:])
