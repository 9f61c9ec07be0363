#!/usr/bin/env python3
"""Draws KORVEL's logo (resources/logo.bmp), icon (resources/korvel.ico) and the icon at the
Linux desktop's sizes (resources/icons/korvel-N.png).

The logo and icon use the 16 colours of the standard Windows palette, 4 bits per pixel, so the
same files serve the Win32 resources and the Qt window. The PNGs of 16 and 32 pixels have the
icon's very pixels; the larger ones are drawn four times as fine and averaged down, so their
edges are smooth. The drawing is pure arithmetic on fixed shapes: running the script again
writes the same bytes. The build never runs it; its outputs are committed. Run it from
anywhere: python3 tools/draw_pictures.py
"""

import math
import struct
import zlib
from pathlib import Path

# The 16-colour Windows palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

LOGO_SIZE = (160, 46)
ICON_SIZES = (32, 16)
PNG_SIZES = (16, 32, 48, 64, 128, 256)


class Canvas:
    """A grid of palette indices; None marks a transparent pixel (icons only)."""

    def __init__(self, width, height, fill):
        self.width = width
        self.height = height
        self.pixels = [[fill] * width for _ in range(height)]

    def paint(self, colour, inside):
        """Sets every pixel whose centre satisfies inside(x, y)."""
        for row in range(self.height):
            for col in range(self.width):
                if inside(col + 0.5, row + 0.5):
                    self.pixels[row][col] = colour


def rounded_rect(left, top, right, bottom, radius):
    def inside(x, y):
        if not (left <= x <= right and top <= y <= bottom):
            return False
        cx = min(max(x, left + radius), right - radius)
        cy = min(max(y, top + radius), bottom - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def polygon(points):
    """Even-odd fill of a closed polygon."""
    def inside(x, y):
        hit = False
        for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
        return hit
    return inside


def stroke(segments, half_width):
    """Thick lines with round ends through the given ((x1, y1), (x2, y2)) segments."""
    def near(x, y, a, b):
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
        t = min(max(t, 0.0), 1.0)
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= half_width
    return lambda x, y: any(near(x, y, a, b) for a, b in segments)


def ring(cx, cy, rx, ry, half_width):
    """An elliptical band of the given thickness around the centre line (rx, ry)."""
    def inside(x, y):
        outer = ((x - cx) / (rx + half_width)) ** 2 + ((y - cy) / (ry + half_width)) ** 2
        inner = ((x - cx) / (rx - half_width)) ** 2 + ((y - cy) / (ry - half_width)) ** 2
        return outer <= 1.0 < inner
    return inside


def draw_mark(canvas, left, top, size):
    """The mark: a chip body with pins, an arrow bringing the firmware down into it."""
    unit = size / 32.0

    def box(x1, y1, x2, y2):
        return (left + x1 * unit, top + y1 * unit, left + x2 * unit, top + y2 * unit)

    # Pins on both sides of the body, drawn first so the body covers their inner ends.
    # Their rows fall on whole pixels at both icon sizes.
    for pin in range(3):
        y = 8 + pin * 6
        canvas.paint(GRAY, rounded_rect(*box(0, y, 32, y + 4), 0.5 * unit))
    canvas.paint(NAVY, rounded_rect(*box(4, 3, 28, 29), 4 * unit))
    canvas.paint(BLUE, rounded_rect(*box(6, 5, 26, 27), 3 * unit))
    # The arrow: shaft and head in yellow, outlined by the body's own colours.
    shaft = polygon([(left + 13 * unit, top + 6 * unit), (left + 19 * unit, top + 6 * unit),
                     (left + 19 * unit, top + 14 * unit), (left + 13 * unit, top + 14 * unit)])
    head = polygon([(left + 8 * unit, top + 13 * unit), (left + 24 * unit, top + 13 * unit),
                    (left + 16 * unit, top + 21 * unit)])
    canvas.paint(YELLOW, lambda x, y: shaft(x, y) or head(x, y))
    # The memory the firmware lands in.
    canvas.paint(WHITE, rounded_rect(*box(9, 22, 23, 25), 0.5 * unit))


# Letters as strokes in a box 0..1 wide and 0..1 high (y grows downwards); the stroke's
# round ends stay inside because the box is inset by half the stroke width.
LETTERS = {
    "K": [((0, 0), (0, 1)), ((1, 0), (0.05, 0.62)), ((0.33, 0.42), (1, 1))],
    "R": [((0, 0), (0, 1)), ((0, 0), (0.55, 0)), ((0, 0.52), (0.55, 0.52)),
          ((0.45, 0.52), (1, 1))],
    "V": [((0, 0), (0.5, 1)), ((1, 0), (0.5, 1))],
    "E": [((0, 0), (0, 1)), ((0, 0), (0.95, 0)), ((0, 0.5), (0.8, 0.5)), ((0, 1), (0.95, 1))],
    "L": [((0, 0), (0, 1)), ((0, 1), (0.95, 1))],
}


def draw_word(canvas, word, left, top, letter_width, height, gap, half_width, colour):
    x = left
    for letter in word:
        box_left, box_top = x + half_width, top + half_width
        box_width, box_height = letter_width - 2 * half_width, height - 2 * half_width

        def at(point, bl=box_left, bt=box_top, bw=box_width, bh=box_height):
            return (bl + point[0] * bw, bt + point[1] * bh)

        if letter == "O":
            canvas.paint(colour, ring(x + letter_width / 2, top + height / 2,
                                      letter_width / 2 - half_width, height / 2 - half_width,
                                      half_width))
        else:
            segments = [(at(a), at(b)) for a, b in LETTERS[letter]]
            canvas.paint(colour, stroke(segments, half_width))
        if letter == "R":
            # The bowl of the R: the right half of a ring joining its two bars.
            bowl_top, bowl_bottom = at((0, 0))[1], at((0, 0.52))[1]
            radius = (bowl_bottom - bowl_top) / 2
            centre_x = at((0.55, 0))[0]
            bowl = ring(centre_x, bowl_top + radius, radius, radius, half_width)
            canvas.paint(colour, lambda px, py, b=bowl, c=centre_x: px >= c and b(px, py))
        x += letter_width + gap


def draw_logo():
    canvas = Canvas(*LOGO_SIZE, WHITE)
    draw_mark(canvas, 2, 6, 34)
    draw_word(canvas, "KORVEL", 42, 5, 17, 28, 3, 2.3, NAVY)
    canvas.paint(RED, rounded_rect(42, 37, 157, 40, 1.5))
    return canvas


def draw_icon(size):
    canvas = Canvas(size, size, None)
    draw_mark(canvas, 0, 0, size)
    return canvas


def pack_4bit_rows(canvas, transparent_as):
    """Bottom-up rows of 4-bit indices, each padded to a multiple of four bytes."""
    stride = ((canvas.width * 4 + 31) // 32) * 4
    data = bytearray()
    for row in reversed(canvas.pixels):
        line = bytearray(stride)
        for col, index in enumerate(row):
            index = transparent_as if index is None else index
            line[col // 2] |= index << (4 if col % 2 == 0 else 0)
        data += line
    return bytes(data)


def pack_mask_rows(canvas):
    """The icon's AND mask: 1 where the pixel is transparent."""
    stride = ((canvas.width + 31) // 32) * 4
    data = bytearray()
    for row in reversed(canvas.pixels):
        line = bytearray(stride)
        for col, index in enumerate(row):
            if index is None:
                line[col // 8] |= 0x80 >> (col % 8)
        data += line
    return bytes(data)


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)


def info_header(width, height, image_size):
    # BITMAPINFOHEADER: 4 bits per pixel, uncompressed, all 16 colours used.
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 2835, 2835,
                       16, 16)


def bmp_bytes(canvas):
    pixels = pack_4bit_rows(canvas, WHITE)
    header = info_header(canvas.width, canvas.height, len(pixels)) + palette_bytes()
    offset = 14 + len(header)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + header + pixels


def ico_bytes(canvases):
    # Each icon image is a DIB of twice its height: the colour rows, then the mask rows.
    images = []
    for canvas in canvases:
        pixels = pack_4bit_rows(canvas, BLACK) + pack_mask_rows(canvas)
        images.append(info_header(canvas.width, canvas.height * 2, len(pixels)) +
                      palette_bytes() + pixels)
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for canvas, image in zip(canvases, images):
        entries += struct.pack("<BBBBHHII", canvas.width, canvas.height, 16, 0, 1, 4,
                               len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def rgba_rows(canvas, fineness):
    """Each fineness x fineness block of pixels averaged into one RGBA pixel."""
    rows = []
    for top in range(0, canvas.height, fineness):
        row = bytearray()
        for left in range(0, canvas.width, fineness):
            block = [canvas.pixels[y][x] for y in range(top, top + fineness)
                     for x in range(left, left + fineness)]
            opaque = [PALETTE[index] for index in block if index is not None]
            if not opaque:
                row += bytes(4)
                continue
            for channel in range(3):
                row.append(round(sum(colour[channel] for colour in opaque) / len(opaque)))
            row.append(round(255 * len(opaque) / len(block)))
        rows.append(bytes(row))
    return rows


def png_bytes(rows, width, height):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    # 8-bit RGBA, each row with filter type 0 (none).
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) +
            chunk(b"IEND", b""))


def icon_png_bytes(size):
    fineness = 1 if size in ICON_SIZES else 4
    return png_bytes(rgba_rows(draw_icon(size * fineness), fineness), size, size)


def main():
    resources = Path(__file__).resolve().parent.parent / "resources"
    (resources / "logo.bmp").write_bytes(bmp_bytes(draw_logo()))
    (resources / "korvel.ico").write_bytes(ico_bytes([draw_icon(s) for s in ICON_SIZES]))
    (resources / "icons").mkdir(exist_ok=True)
    for size in PNG_SIZES:
        (resources / "icons" / f"korvel-{size}.png").write_bytes(icon_png_bytes(size))


if __name__ == "__main__":
    main()
