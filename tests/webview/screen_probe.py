"""Reads pixels and windows straight from an X server, cheaply enough to poll
every 20 ms while a window opens without slowing down what it watches: a
few lines of pixels across an area (their brightness, contrast and share of
white), and the windows of a size that are on screen."""

import ctypes
import time

POLL_SECONDS = 0.02


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
        ("obdata", ctypes.c_void_p),
        ("create_image", ctypes.c_void_p),
        ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
        ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p),
        ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p),
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


SQUARES = [v * v for v in range(256)]
# What a blank web view (white) or its toolkit window before the first drawing
# (the theme's light grey) shows; the device has next to none.
WHITE_LEVELS = bytes(range(240, 256))


class ScreenProbe:
    """Reads a few lines of pixels across the window straight from the X
    server: cheap enough to poll every 20 ms without slowing what it watches."""

    def __init__(self, display, area):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                        ctypes.POINTER(ctypes.c_uint)]
        self.x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.size = area[2:]
        # A window may go away between listing and asking about it: errors are
        # ignored (Xlib's default handler would end the program).
        self.ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.x11.XSetErrorHandler(ctypes.cast(self.ignore_errors, ctypes.c_void_p))
        self.connection = self.x11.XOpenDisplay(display.encode())
        if not self.connection:
            raise RuntimeError(f"cannot open {display}")
        self.root = self.x11.XDefaultRootWindow(self.connection)
        x, y, w, h = area
        fractions = [(i + 0.5) / 8 for i in range(8)]
        self.strips = ([(x, y + round(h * f), w, 1) for f in fractions]
                       + [(x + round(w * f), y, 1, h) for f in fractions])

    def close(self):
        self.x11.XCloseDisplay(self.connection)

    def top_level_shown(self, min_size):
        """Whether a window at least min_size (width, height) large is mapped
        and viewable directly on the screen: a top-level window."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x11.XQueryTree(self.connection, self.root, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return False
        try:
            for i in range(count.value):
                attributes = XWindowAttributes()
                if (self.x11.XGetWindowAttributes(self.connection, children[i], ctypes.byref(attributes))
                        and attributes.map_state == 2
                        and attributes.width >= min_size[0] and attributes.height >= min_size[1]):
                    return True
        finally:
            if children:
                self.x11.XFree(children)
        return False

    def viewable_windows_of_size(self, window=None, depth=0):
        """How many windows of the editor's size are mapped and viewable: the
        host's window, and the web view's once the editor shows it."""
        window = window or self.root
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x11.XQueryTree(self.connection, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return 0
        found = 0
        try:
            for i in range(count.value):
                attributes = XWindowAttributes()
                if not self.x11.XGetWindowAttributes(self.connection, children[i], ctypes.byref(attributes)):
                    continue
                if attributes.map_state != 2:  # IsViewable
                    continue
                if (attributes.width, attributes.height) == tuple(self.size):
                    found += 1
                if depth < 6:
                    found += self.viewable_windows_of_size(children[i], depth + 1)
        finally:
            if children:
                self.x11.XFree(children)
        return found

    def contrast(self):
        """Standard deviation of the brightness on the strips, 0 to 1."""
        return self.brightness_and_contrast()[1]

    def brightness_and_contrast(self):
        """Mean brightness (0 black to 1 white), its standard deviation and the
        share of white pixels on the strips."""
        n = total = squares = white = 0
        for sx, sy, sw, sh in self.strips:
            image = self.x11.XGetImage(self.connection, self.root, sx, sy, sw, sh, 0xFFFFFFFF, 2)  # ZPixmap
            if not image:
                continue
            img = image.contents
            raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            img.destroy_image(ctypes.cast(image, ctypes.c_void_p))
            # 32 bits per pixel, blue-green-red-unused; the green channel stands for the brightness.
            green = raw[1::4] if sh == 1 else raw[1::img.bytes_per_line]
            n += len(green)
            total += sum(green)
            white += len(green) - len(green.translate(None, WHITE_LEVELS))
            squares += sum(map(SQUARES.__getitem__, green))
        if n == 0:
            return 0.0, 0.0, 0.0
        mean = total / n
        return mean / 255.0, max(0.0, squares / n - mean * mean) ** 0.5 / 255.0, white / n

    def wait(self, predicate, timeout):
        """Polls until predicate (brightness, contrast) holds; returns the time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = time.monotonic()
            if predicate(*self.brightness_and_contrast()[:2]):
                return now
            time.sleep(POLL_SECONDS)
        return None
