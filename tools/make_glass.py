#!/usr/bin/env python3
"""Draws the test page that lies on the shipped virtual scanner's glass.

Writes a 24-bit bottom-up BMP of 825 x 1175 pixels: 8.25 x 11.75 inches at 100 dpi, sizes that
TWAIN's fixed-point numbers carry exactly. Deterministic: the same file every run.

    tools/make_glass.py resources/scanner/glass.bmp
"""
import struct
import sys

DPI = 100
WIDTH, HEIGHT = 825, 1175  # 8.25 x 11.75 inches

# 5 x 7 glyphs, one string of five bits per row.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    "/": ["00001", "00001", "00010", "00100", "01000", "10000", "10000"],
    " ": ["00000"] * 7,
}

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


class Page:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.rows = [bytearray(bytes(WHITE) * width) for _ in range(height)]  # RGB, top row first

    def pixel(self, x, y, rgb):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rows[y][3 * x:3 * x + 3] = bytes(rgb)

    def rect(self, x0, y0, x1, y1, rgb):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.rows[y][3 * x:3 * x + 3] = bytes(rgb)

    def frame(self, x0, y0, x1, y1, rgb, t=2):
        self.rect(x0, y0, x1, y0 + t, rgb)
        self.rect(x0, y1 - t, x1, y1, rgb)
        self.rect(x0, y0, x0 + t, y1, rgb)
        self.rect(x1 - t, y0, x1, y1, rgb)

    def line(self, x0, y0, x1, y1, rgb):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.pixel(round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps), rgb)

    def disc(self, cx, cy, r, rgb):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.pixel(x, y, rgb)

    def ring(self, cx, cy, r, rgb, t=2):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if (r - t) ** 2 < d <= r * r:
                    self.pixel(x, y, rgb)

    def text(self, x, y, s, scale, rgb):
        for ch in s.upper():
            glyph = FONT.get(ch, FONT[" "])
            for gy, bits in enumerate(glyph):
                for gx, bit in enumerate(bits):
                    if bit == "1":
                        self.rect(x + gx * scale, y + gy * scale,
                                  x + (gx + 1) * scale, y + (gy + 1) * scale, rgb)
            x += 6 * scale


def draw(page):
    w, h = page.width, page.height
    page.frame(0, 0, w, h, BLACK, 3)
    # Rulers: a tick every tenth of an inch, labelled inches, along the top and left edges.
    for i in range(0, w, DPI // 10):
        n = i // (DPI // 10)
        page.rect(i, 0, i + 1, 24 if n % 10 == 0 else (14 if n % 5 == 0 else 8), BLACK)
        if n % 10 == 0 and n:
            page.text(i + 3, 14, str(n // 10), 2, BLACK)
    for j in range(0, h, DPI // 10):
        n = j // (DPI // 10)
        page.rect(0, j, 24 if n % 10 == 0 else (14 if n % 5 == 0 else 8), j + 1, BLACK)
        if n % 10 == 0 and n:
            page.text(14, j + 3, str(n // 10), 2, BLACK)

    page.text(90, 75, "QUORVIX VIRTUAL SCANNER", 4, (20, 40, 120))
    page.text(90, 120, "TEST PAGE - 8.25 X 11.75 IN - 100 DPI", 2, BLACK)

    # Colour bars and a grey ramp.
    bars = [(255, 0, 0), (0, 170, 0), (0, 0, 255), (0, 255, 255), (255, 0, 255),
            (255, 255, 0), BLACK]
    for k, rgb in enumerate(bars):
        page.rect(90 + k * 90, 170, 90 + (k + 1) * 90 - 10, 250, rgb)
    for k in range(64):
        g = round(k * 255 / 63)
        page.rect(90 + k * 10, 270, 100 + k * 10, 310, (g, g, g))

    # Shapes: rings, discs, a chequerboard, and lines fanning out.
    page.ring(200, 450, 90, BLACK, 3)
    page.disc(200, 450, 40, (255, 0, 0))
    page.ring(420, 450, 90, (0, 0, 255), 6)
    page.disc(420, 450, 20, (0, 170, 0))
    for cy in range(8):
        for cx in range(8):
            if (cx + cy) % 2 == 0:
                page.rect(560 + cx * 25, 360 + cy * 25, 585 + cx * 25, 385 + cy * 25, BLACK)
    for k in range(0, 181, 10):
        page.line(120, 900, 120 + round(600 * (k / 180)), 600, (k, 0, 180 - k))
    page.frame(90, 580, 735, 920, BLACK, 2)

    page.text(90, 960, "THE QUICK BROWN FOX JUMPS", 3, BLACK)
    page.text(90, 995, "OVER THE LAZY DOG 0123456789", 3, BLACK)
    page.text(90, 1040, "LEFT", 2, (255, 0, 0))
    page.text(w - 140, 1040, "RIGHT", 2, (0, 0, 255))
    page.text(90, h - 60, "BOTTOM", 2, BLACK)
    # A corner mark in each corner, so a rotated or mirrored scan shows at once.
    page.rect(w - 60, 40, w - 30, 70, (255, 0, 0))
    page.rect(w - 60, h - 70, w - 30, h - 40, (0, 0, 255))
    page.rect(40, h - 70, 70, h - 40, (0, 170, 0))


def bmp_bytes(page):
    stride = (3 * page.width + 3) & ~3
    pad = bytes(stride - 3 * page.width)
    data = bytearray()
    for row in reversed(page.rows):  # bottom-up
        bgr = bytearray(len(row))
        bgr[0::3], bgr[1::3], bgr[2::3] = row[2::3], row[1::3], row[0::3]
        data += bgr + pad
    ppm = round(DPI / 0.0254)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, page.width, page.height, 1, 24, 0, len(data),
                       ppm, ppm, 0, 0)
    return header + info + bytes(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/scanner/glass.bmp"
    page = Page(WIDTH, HEIGHT)
    draw(page)
    with open(out, "wb") as f:
        f.write(bmp_bytes(page))


if __name__ == "__main__":
    main()
