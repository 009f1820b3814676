# Separate model of the engine's encoder (allocator, context model, symbol coder, range
# coder, pruning), written from the format's rules rather than from the C++ code, and kept
# deliberately plain: model memory is a bytearray laid out unit by unit as the arena is,
# records are byte addresses. It produced the pinned values of format_stability_test.cpp;
# anyone changing the engine can compare its output against it.
#
#   python3 engine_model.py FILE MEGABYTES ORDER [LENGTH [block|array]]
#
# writes to standard output the coded stream of FILE (its first LENGTH bytes; 0 = all) as
# encodeStream codes a buffer of variant 127 (no match pre-pass): method byte 127 and the
# body, or the stored form when that is shorter. COUNTS tallies the paths taken (guesses,
# skipped contexts, rescaling, recoveries) so that a test input can be checked for what
# it reaches. "array" reads the free-run test of the pruning walk at the unit after the
# array's used units instead of after its whole block (the alternative reading; it gives
# different output on lcet10.txt in a 1 MB arena at order 16).
import struct, sys

M32 = 0xFFFFFFFF
from collections import Counter
COUNTS = Counter()

UNITS_OF_CLASS = []
_u = 0
for _c in range(38):
    _u += 1 if _c < 4 else 2 if _c < 8 else 3 if _c < 12 else 4
    UNITS_OF_CLASS.append(_u)
CLASS_OF_UNITS = [min(c for c in range(38) if UNITS_OF_CLASS[c] >= n) for n in range(1, 129)]

def thresholds_row(lst, x):
    return sum(1 for t in lst if t < x)

BIN_T = [0, 1, 2, 3, 4, 6, 9, 14, 22, 35, 70]
RAT_T = [0, 2, 4, 7, 10, 13, 16, 20, 25, 30, 35, 41, 46, 51, 63]
LI_T = [1, 2, 4, 7, 15, 28, 50, 81, 127, 204, 242]
NEXT_BIN = [2] + [s + 1 for s in range(1, 71)] + [71]
BIN_ROW = [thresholds_row(BIN_T, s) for s in range(72)]
TOP_ROW = [thresholds_row(RAT_T, q) for q in range(64)]
COUNT_ROW = [thresholds_row(LI_T, n) for n in range(256)]
RUN_COL = [0, 16, 32, 32, 32, 32, 32, 48, 48, 48, 48, 48]
TOP_HIT_NEXT = [0, 1, 1, 1, 2, 2, 6, 6, 6, 7, 10, 11]
OTHER_HIT_NEXT = [0, 0, 0, 0, 1, 1, 1, 1, 5, 5, 6, 11]
HIGH = [0 if s < 64 else 4 for s in range(256)]

def e_of(j):
    b = [(j >> i) & 1 for i in range(6)]
    e = 436 - 56 * b[0] + 58 * b[1] - 100 * b[2] - 118 * b[3] - 72 * b[4] - 104 * b[5]
    return max(10, min(233, e))
BIN_D = [2, 3, 4, 5, 7, 10, 15, 23, 36, 71, 154, 254]
EST_U = [1, 2, 4, 7, 15, 28, 50, 81, 127, 204, 242, 82]


class Engine:
    def __init__(self, megabytes, model_order):
        self.unit_count = (megabytes << 20) // 12
        self.mem = bytearray(12 * (self.unit_count + 2))
        self.model_order = model_order
        self.prunings = 0

    # ---- raw access ----
    def g8(self, a): return self.mem[a]
    def s8(self, a, v): self.mem[a] = v & 0xFF
    def g16(self, a): return self.mem[a] | (self.mem[a + 1] << 8)
    def s16(self, a, v): struct.pack_into('<H', self.mem, a, v & 0xFFFF)
    def g32(self, a): return struct.unpack_from('<I', self.mem, a)[0]
    def s32(self, a, v): struct.pack_into('<I', self.mem, a, v & M32)
    # unit fields
    def U(self, i): return 12 * i
    # free block
    def marker(self, i): return self.g16(12 * i)
    def units(self, i): return self.g16(12 * i + 2)
    def prev(self, i): return self.g32(12 * i + 4)
    def nxt(self, i): return self.g32(12 * i + 8)
    def set_prev(self, i, v): self.s32(12 * i + 4, v)
    def set_next(self, i, v): self.s32(12 * i + 8, v)

    # ---- allocator ----
    def head(self, c): return c + 1
    def empty(self, h): return self.prev(h) == h
    def unlink(self, b):
        p, n = self.prev(b), self.nxt(b)
        self.set_next(p, n)
        self.set_prev(n, p)
    def take_first(self, h):
        b = self.nxt(h)
        self.unlink(b)
        return b
    def reset_alloc(self):
        for c in range(38):
            h = self.head(c)
            self.s16(12 * h, 0xFFFF); self.s16(12 * h + 2, UNITS_OF_CLASS[c]); self.set_prev(h, h); self.set_next(h, h)
        self.s16(12 * 39, 0); self.s16(12 * 39 + 2, 1); self.set_prev(39, 39); self.set_next(39, 39)
        self.gap_start = 40
        self.gap_end = self.unit_count
        self.glue_passes = 0
        self.glue_countdown = 0
    def put_on_list(self, b, c):
        h = self.head(c)
        self.s16(12 * b, self.marker(h)); self.s16(12 * b + 2, self.units(h))
        self.set_next(b, h)
        self.set_prev(b, self.prev(h))
        self.set_next(self.prev(h), b)
        self.set_prev(h, b)
    def free_block(self, b, n):
        while self.marker(b + n) == 0xFFFF:
            f = b + n
            self.unlink(f)
            n += self.units(f)
        if n > 128:
            p = (n - 1) // 128
            for _ in range(p):
                self.put_on_list(b, 37)
                b += 128
            n -= 128 * p
        c = CLASS_OF_UNITS[n - 1]
        if UNITS_OF_CLASS[c] == n:
            self.put_on_list(b, c)
        else:
            c2 = c - 1
            self.put_on_list(b + UNITS_OF_CLASS[c2], n - UNITS_OF_CLASS[c2] - 1)
            self.put_on_list(b, c2)
    def release_block(self, b, c):
        if self.marker(b + UNITS_OF_CLASS[c]) == 0xFFFF:
            self.free_block(b, UNITS_OF_CLASS[c])
        else:
            self.put_on_list(b, c)
    def alloc_block(self, c):
        h = self.head(c)
        if not self.empty(h):
            return self.take_first(h)
        n = UNITS_OF_CLASS[c]
        if self.gap_start + n > self.gap_end:
            return self.alloc_fallback(c)
        b = self.gap_start
        self.gap_start += n
        if self.gap_start < self.gap_end:
            self.mem[12 * self.gap_start] = 0
        return b
    def alloc_context(self):
        if self.gap_end != self.gap_start:
            self.gap_end -= 1
            return self.gap_end
        h = self.head(0)
        if not self.empty(h):
            return self.take_first(h)
        return self.alloc_fallback(0)
    def alloc_fallback(self, c):
        step = 2
        if self.glue_countdown != 0:
            self.glue_countdown -= 1
            step = 4
        while True:
            if step == 2:
                self.glue_countdown = M32
                self.glue()
                h = self.head(c)
                if not self.empty(h):
                    return self.take_first(h)
            for k in range(c + 1, 38):
                h = self.head(k)
                if not self.empty(h):
                    b = self.take_first(h)
                    self.free_block(b + UNITS_OF_CLASS[c], UNITS_OF_CLASS[k] - UNITS_OF_CLASS[c])
                    return b
            if self.glue_countdown >= 0x1FFFD:
                return 0
            step = 2
    def glue(self):
        G = 39
        skip = self.glue_passes != 0 and not self.empty(self.head(37)) and self.empty(self.head(0))
        if not skip:
            for k in range(37, -1, -1):
                h = self.head(k)
                if not self.empty(h):
                    self.s16(12 * G, self.marker(h)); self.s16(12 * G + 2, self.units(h))
                    self.set_prev(G, self.prev(h)); self.set_next(G, self.nxt(h))
                    self.set_prev(self.nxt(G), G)
                    self.set_next(self.prev(G), G)
                    self.set_prev(h, h); self.set_next(h, h)
                while not self.empty(G):
                    b = self.take_first(G)
                    self.release_block(b, CLASS_OF_UNITS[self.units(G) - 1])
            self.s16(12 * G, 0); self.s16(12 * G + 2, 1)
        self.glue_countdown = 1 << ((self.glue_passes + 17) % 32)
        self.glue_passes = (self.glue_passes + 1) & M32
    def shrink_block(self, b, co, n2):
        cn = CLASS_OF_UNITS[n2 - 1]
        if cn == co:
            return b
        h = self.head(cn)
        if self.empty(h):
            self.free_block(b + UNITS_OF_CLASS[cn], UNITS_OF_CLASS[co] - UNITS_OF_CLASS[cn])
            return b
        b2 = self.take_first(h)
        self.mem[12 * b2:12 * b2 + 12 * n2] = self.mem[12 * b:12 * b + 12 * n2]
        self.release_block(b, co)
        return b2
    def grow_block(self, b, u):
        co, cn = CLASS_OF_UNITS[u - 1], CLASS_OF_UNITS[u]
        if co == cn:
            return b
        b2 = self.alloc_block(cn)
        if b2 == 0:
            return 0
        self.mem[12 * b2:12 * b2 + 12 * u] = self.mem[12 * b:12 * b + 12 * u]
        self.release_block(b, co)
        return b2

    # ---- contexts and records ----
    # context fields
    def li(self, C): return self.mem[12 * C]
    def set_li(self, C, v): self.mem[12 * C] = v & 0xFF
    def fl(self, C): return self.mem[12 * C + 1]
    def set_fl(self, C, v): self.mem[12 * C + 1] = v & 0xFF
    def tot(self, C): return self.g16(12 * C + 2)
    def set_tot(self, C, v): self.s16(12 * C + 2, v)
    def syms(self, C): return self.g32(12 * C + 4)
    def set_syms(self, C, v): self.s32(12 * C + 4, v)
    def shorter(self, C): return self.g32(12 * C + 8)
    def set_shorter(self, C, v): self.s32(12 * C + 8, v)
    # records are byte addresses
    def single(self, C): return 12 * C + 2
    def rec(self, C, j): return 12 * self.syms(C) + 6 * j
    def rsym(self, r): return self.mem[r]
    def rfreq(self, r): return self.mem[r + 1]
    def set_rfreq(self, r, v): self.mem[r + 1] = v & 0xFF
    def rchild(self, r): return self.g32(r + 2)
    def set_rchild(self, r, v): self.s32(r + 2, v)
    def rget(self, r): return bytes(self.mem[r:r + 6])
    def rput(self, r, b): self.mem[r:r + 6] = b
    def is_ctx(self, ch): return 1 <= ch <= self.unit_count
    def is_text(self, ch): return ch > self.unit_count

    def find(self, C, s):
        for j in range(self.li(C) + 1):
            r = self.rec(C, j)
            if self.rsym(r) == s:
                return r
        raise AssertionError('symbol not in context')

    def text_byte(self, pos):
        return self.storage[pos - self.unit_count]

    # ---- model ----
    def start_model(self, data, max_order=128):
        self.storage = bytes(4) + bytes(data) + bytes(4)
        self.n = len(data)
        self.cursor = 4
        self.stream_order = min(max_order, self.model_order)
        self.order_deficit = self.escape_base = self.stream_order
        self.reset_alloc()
        self.exhausted = 0
        self.marks = [0] * 256
        self.countdown = 0x800000
        R = self.unit_count
        self.set_li(R, 255); self.set_fl(R, 0); self.set_tot(R, 256); self.set_shorter(R, 0)
        self.set_syms(R, self.alloc_block(CLASS_OF_UNITS[127]))
        for s in range(256):
            r = self.rec(R, s)
            self.mem[r] = s; self.mem[r + 1] = 1; self.set_rchild(r, 0)
        self.root = R
        self.current = R
        self.bin_table = [[8192 - (64 * e_of(j)) // BIN_D[r] for j in range(64)] for r in range(12)]
        self.top_table = [[min(RAT_T[j] + 2, 58) * 128 for _ in range(16)] for j in range(15)]
        self.first_est = [[[8 * EST_U[r] + 64, 3, 14] for _ in range(64)] for r in range(12)]
        self.masked_est = [[[8 * EST_U[r] + 64, 3, 14] for _ in range(32)] for r in range(12)]
        self.successor = [0] * 32768
        self.hash = 0
        self.run = 0
        self.masked_li = 0
        self.esc_hist = [None] * 260

    def rescale(self, C, R):
        COUNTS['rescale%d' % (self.order_deficit == 0)] += 1
        # 1. move R to record 0
        j = (R - 12 * self.syms(C)) // 6
        moved = self.rget(R)
        for i in range(j, 0, -1):
            self.rput(self.rec(C, i), self.rget(self.rec(C, i - 1)))
        self.rput(self.rec(C, 0), moved)
        T_old = self.tot(C)
        r0 = self.rec(C, 0)
        f_old = self.rfreq(r0)
        self.set_fl(C, (self.fl(C) & 0x08) + HIGH[self.rsym(r0)])
        self.set_rfreq(r0, (f_old + 1) >> 1)
        self.set_tot(C, self.rfreq(r0))
        add1 = 1 if self.order_deficit != 0 else 0
        zeros = 0
        last = self.li(C)
        for i in range(1, last + 1):
            r = self.rec(C, i)
            f = (self.rfreq(r) + add1) >> 1
            self.set_rfreq(r, f)
            self.set_tot(C, self.tot(C) + f)
            if f != 0:
                self.set_fl(C, self.fl(C) | HIGH[self.rsym(r)])
            else:
                zeros += 1
            # move forward past every predecessor with a smaller freq
            k = i
            while k > 0 and self.rfreq(self.rec(C, k - 1)) < f:
                k -= 1
            if k != i:
                b = self.rget(r)
                for t in range(i, k, -1):
                    self.rput(self.rec(C, t), self.rget(self.rec(C, t - 1)))
                self.rput(self.rec(C, k), b)
        if zeros:
            old_units = (last + 2) >> 1
            self.set_li(C, last - zeros)
            if self.li(C) == 0:
                b = bytearray(self.rget(self.rec(C, 0)))
                b[1] = 15
                arr = self.syms(C)
                self.rput(self.single(C), bytes(b))
                self.release_block(arr, CLASS_OF_UNITS[old_units - 1])
                return self.single(C)
            self.set_syms(C, self.shrink_block(self.syms(C), CLASS_OF_UNITS[old_units - 1], (self.li(C) + 2) >> 1))
        self.set_fl(C, self.fl(C) | 0x10)
        r0 = self.rec(C, 0)
        f_new = self.rfreq(r0)
        T_new = self.tot(C)
        if self.order_deficit == 0:
            add = 2
        else:
            add = (((f_old * T_new - T_old * f_new + T_old - f_old - 1) & M32) // (T_old - f_old)) + 2
            add &= M32
            if add >= 30:
                add = 30
        self.set_rfreq(r0, self.rfreq(r0) + add)
        self.set_tot(C, self.tot(C) + add)
        return r0

    def rescale_with(self, C, R, deficit):
        saved = self.order_deficit
        self.order_deficit = deficit
        r = self.rescale(C, R)
        self.order_deficit = saved
        return r

    def search_shorter(self, S, s, inc, deficit):
        if self.li(S) == 0:
            P = self.single(S)
            if self.rfreq(P) < 35:
                self.set_rfreq(P, self.rfreq(P) + 1)
            return P
        P = self.find(S, s)
        self.set_rfreq(P, self.rfreq(P) + inc)
        self.set_tot(S, self.tot(S) + inc)
        if self.rfreq(P) > 123:
            P = self.rescale_with(S, P, deficit)
        return P

    def create_children(self, at_order, P, F, R):
        up = self.rchild(R)
        s = self.rsym(R)
        stack = []
        parent = None
        if not at_order:
            stack.append(R)
            if self.shorter(F) == 0:
                parent = F
        if parent is None:
            C = self.shorter(F)
            if P is None:
                P = self.search_shorter(C, s, 2 if self.run < 2 else 1, self.order_deficit + 1)
            while True:
                if self.rchild(P) == up:
                    stack.append(P)
                    if self.shorter(C) == 0:
                        parent = C
                        break
                    C = self.shorter(C)
                    P = self.search_shorter(C, s, 2 if self.run < 2 else 1, self.order_deficit + 1)
                else:
                    parent = self.rchild(P)
                    break
        if not stack:
            return parent
        s2 = self.text_byte(up)
        flags = HIGH[s] * 2 | HIGH[s2]
        if self.li(parent) == 0:
            state = self.rfreq(self.single(parent))
        else:
            f = self.rfreq(self.find(parent, s2))
            t = (self.tot(parent) - f + 8) & M32
            if t < ((2 * f - 2) & M32):
                state = (f - 1) // t + 2
            elif t < ((8 * f - 8) & M32):
                state = 1
            else:
                state = 0
        while stack:
            r = stack.pop()
            X = self.alloc_context()
            if X == 0:
                return 0
            self.set_li(X, 0); self.set_fl(X, flags)
            sr = self.single(X)
            self.mem[sr] = s2; self.mem[sr + 1] = state; self.set_rchild(sr, up + 1)
            self.set_shorter(X, parent)
            self.set_rchild(r, X)
            parent = X
        return parent

    def update_model(self, F, R):
        s = self.rsym(R)
        f0 = self.rfreq(R)
        c0 = self.rchild(R)
        M = self.current
        P = None
        S = 0
        if self.run < 6 and self.shorter(F) != 0:
            S = self.shorter(F)
            P = self.search_shorter(S, s, 3 if self.run == 0 else 2, self.order_deficit + 1)
        if self.order_deficit == 0 and c0 != 0:
            N = self.create_children(True, P, F, R)
            self.set_rchild(R, N)
            if N == 0:
                return self.recover(M)
            self.current = N
            return
        T = self.unit_count + self.cursor
        if c0 == 0:
            self.set_rchild(R, T)
            d = self.order_deficit + 1
            last = F
            if P is not None:
                cur = S
            else:
                cur = self.shorter(F)
                if cur != 0:
                    P = self.search_shorter(cur, s, 2, d + 1)
            while True:
                if cur == 0:
                    N = last
                    self.order_deficit = d
                    break
                if self.rchild(P) == 0:
                    self.set_rchild(P, T)
                    d += 1
                    last = cur
                    cur = self.shorter(cur)
                    if cur != 0:
                        P = self.search_shorter(cur, s, 2, d + 1)
                    continue
                self.order_deficit = d
                if self.is_text(self.rchild(P)):
                    self.set_rchild(P, self.create_children(False, None, cur, P))
                    if self.rchild(P) == 0:
                        return self.recover(M)
                if d == 1 and F == M:
                    self.set_rchild(R, self.rchild(P))
                N = self.rchild(P)
                break
        elif self.is_ctx(c0):
            N = c0
        else:
            N = self.create_children(False, P, F, R)
            if N == 0:
                return self.recover(M)
        self.order_deficit -= 1
        if self.order_deficit == 0:
            T = N
        C = M
        k = 0
        while C != F:
            i = self.escape_base + k
            if self.li(C) == 0:
                A = self.alloc_block(0)
                if A == 0:
                    return self.recover(C)
                old = self.rget(self.single(C))
                self.rput(12 * A + 6, old)
                self.set_syms(C, A)
                f = old[1]
                f = 3 * f + 2 if f < 3 else min(4 * f, 51)
                self.set_rfreq(12 * A + 6, f)
                self.set_tot(C, f)
                o = 26
                COUNTS['bin_to_multi'] += 1
            else:
                n = self.li(C) + 1
                if n % 2 == 0:
                    g = self.grow_block(self.syms(C), n // 2)
                    COUNTS['grow'] += 1
                    if g == 0:
                        return self.recover(C)
                    self.set_syms(C, g)
                self.rput(self.rec(C, n), self.rget(self.rec(C, 1)))
                self.rput(self.rec(C, 1), self.rget(self.rec(C, 0)))
                o = max(self.tot(C), 22) + self.esc_hist[i]
            a = (f0 * o) & M32
            b = ((self.tot(F) - f0) + o) & M32
            if (6 * b) & M32 < a:
                q = (3 * a & M32) // ((4 * b) & M32) + 3
            else:
                q = ((a + b // 2) & M32) // b + 1
            r0 = self.rec(C, 0)
            self.mem[r0] = s; self.set_rfreq(r0, q); self.set_rchild(r0, T)
            self.set_tot(C, self.tot(C) + q)
            self.set_fl(C, self.fl(C) | HIGH[s] | 0x02)
            self.set_li(C, self.li(C) + 1)
            C = self.shorter(C)
            k += 1
        self.current = N

    # ---- pruning ----
    def recover(self, X):
        M = self.current
        COUNTS['recover_same' if M == X else ('recover_bin' if self.li(X) == 0 else 'recover_multi')] += 1
        if self.li(M) == 1 and self.li(X) == 0 and M != X:
            COUNTS['undo'] += 1
            xs = self.rsym(self.single(X))
            C = M
            while C != X:
                r0, r1 = self.rec(C, 0), self.rec(C, 1)
                keep = bytearray(self.rget(r1) if self.rsym(r0) != xs else self.rget(r0))
                self.set_fl(C, (self.fl(C) & 0x08) + HIGH[keep[0]])
                keep[1] >>= 2
                arr = self.syms(C)
                self.rput(self.single(C), bytes(keep))
                self.set_li(C, 0)
                self.release_block(arr, 0)
                COUNTS['undone'] += 1
                C = self.shorter(C)
        C = M
        while self.shorter(C) != 0:
            C = self.shorter(C)
        self.current = C
        self.order_deficit = self.escape_base = self.stream_order
        self.prune(C, 0)
        self.exhausted = 1
        self.glue_passes = 0
        self.glue_countdown = 0
        self.prunings += 1

    def remove(self, C):
        self.release_block(C, 0)
        return 0

    def prune(self, C, depth):
        if self.li(C) == 0:
            sr = self.single(C)
            ch = self.rchild(sr)
            if self.is_ctx(ch):
                if depth < self.stream_order:
                    ch = self.prune(ch, depth + 1)
                    self.set_rchild(sr, ch)
                    if ch != 0:
                        return C
                else:
                    self.set_rchild(sr, 0)
                if depth < 9:
                    return C
                return self.remove(C)
            return self.remove(C)
        n = self.li(C)
        k = 0
        for i in range(n + 1):
            r = self.rec(C, i)
            if self.is_ctx(self.rchild(r)):
                if i != k:
                    a, b = self.rget(r), self.rget(self.rec(C, k))
                    self.rput(r, b); self.rput(self.rec(C, k), a)
                k += 1
            else:
                self.set_rchild(r, 0)
        used = (n + 2) >> 1
        cls = CLASS_OF_UNITS[used - 1]
        if k == n + 1 or depth == 0:
            arr = self.syms(C)
            after = arr + UNITS_OF_CLASS[cls] if AFTER_BLOCK else arr + used
            if self.marker(after) == 0xFFFF and not self.empty(self.head(cls)):
                b2 = self.take_first(self.head(cls))
                self.mem[12 * b2:12 * b2 + 12 * used] = self.mem[12 * arr:12 * arr + 12 * used]
                self.set_syms(C, b2)
                self.free_block(arr, UNITS_OF_CLASS[cls])
        else:
            self.set_li(C, k - 1)
            if k == 0:
                self.release_block(self.syms(C), cls)
                return self.remove(C)
            elif k == 1:
                r0 = self.rec(C, 0)
                self.set_fl(C, HIGH[self.rsym(r0)] + (self.fl(C) & 0x08))
                f = self.rfreq(r0)
                t = self.tot(C) - f + 12
                if t < 2 * f - 2:
                    state = (f - 1) // t + 2
                elif t < 4 * f - 4:
                    state = 1
                else:
                    state = 0
                b = bytearray(self.rget(r0)); b[1] = state
                arr = self.syms(C)
                self.rput(self.single(C), bytes(b))
                self.release_block(arr, cls)
            else:
                self.set_syms(C, self.shrink_block(self.syms(C), cls, (k + 1) >> 1))
                halve = 1 if self.tot(C) > 19 * (k - 1) else 0
                r0 = self.rec(C, 0)
                self.set_fl(C, HIGH[self.rsym(r0)] + (self.fl(C) & (0x1A if halve else 0x0A)))
                self.set_rfreq(r0, (self.rfreq(r0) + halve) >> halve)
                self.set_tot(C, self.rfreq(r0))
                for i in range(1, k):
                    r = self.rec(C, i)
                    self.set_fl(C, self.fl(C) | HIGH[self.rsym(r)])
                    self.set_rfreq(r, (self.rfreq(r) + halve) >> halve)
                    self.set_tot(C, self.tot(C) + self.rfreq(r))
        recs = [self.single(C)] if self.li(C) == 0 else [self.rec(C, i) for i in range(k)]
        if depth < self.stream_order:
            for r in reversed(recs):
                self.set_rchild(r, self.prune(self.rchild(r), depth + 1))
        else:
            for r in recs:
                self.set_rchild(r, 0)
        return C

    # ---- range coder ----
    def enc_binary(self, p, hit):
        b = (self.range >> 13) * p
        if hit:
            self.range = b
        else:
            self.low = (self.low + b) & M32
            self.range = (self.range >> 13) * (8192 - p)
    def enc_interval(self, lo, hi, total):
        r = self.range // total
        self.low = (self.low + r * lo) & M32
        self.range = (r * (hi - lo)) & M32
    def normalize(self):
        while True:
            if (self.low ^ ((self.low + self.range) & M32)) >= (1 << 24):
                if self.range >= (1 << 15):
                    return
                self.range = (-self.low) & 0x7FFF
            self.out.append(self.low >> 24)
            self.low = (self.low << 8) & M32
            self.range = (self.range << 8) & M32

    # ---- symbol coder ----
    def period(self, E):
        COUNTS['period'] += 1
        if E[0] <= 4096:
            if E[1] < 8:
                E[0] = (2 * E[0] + 32) & 0xFFFF
                E[2] = (3 << E[1]) & 0xFF
                E[1] += 1
            else:
                E[0] = (E[0] + 32) & 0xFFFF
        else:
            if E[0] >= 8192:
                if E[1] > 5:
                    E[0] >>= 1
                    E[1] -= 1
                else:
                    E[0] = min(E[0], 0x8000)
            E[2] = (1 << E[1]) & 0xFF
    def use_est(self, E):
        E[2] = (E[2] - 1) & 0xFF
        if E[2] == 0:
            self.period(E)
        v = E[0] >> E[1]
        E[0] = (E[0] - v) & 0xFFFF
        return max(v, 1)

    def encode(self, data, max_order=128):
        self.start_model(data, max_order)
        self.out = bytearray()
        self.low, self.range = 0, M32
        while True:
            if self.encode_symbols():
                break
            self.marks = [0] * 256
            self.countdown = 0x800000
        for _ in range(4):
            self.out.append(self.low >> 24)
            self.low = (self.low << 8) & M32
        return bytes(self.out)

    def encode_symbols(self):
        while True:
            if self.cursor - 4 < self.n:
                x = self.storage[self.cursor]
                self.cursor += 1
            else:
                x = -1
            C = self.current
            guess = self.successor[self.hash]
            cd = self.countdown
            found = None
            e = 0
            if self.li(C) == 0:
                sr = self.single(C)
                y = self.rsym(sr); st = self.rfreq(sr)
                j = (1 if y == guess else 0) + (2 if self.li(self.shorter(C)) != 0 else 0) + self.fl(C) + RUN_COL[self.run]
                row = BIN_ROW[st]
                COUNTS['bin_guess'] += (y == guess)
                p = self.bin_table[row][j]
                hit = x == y
                self.enc_binary(p, hit)
                self.bin_table[row][j] = (p - ((p + 31) >> 7) + (64 if hit else 0)) & 0xFFFF
                if hit:
                    if self.run < 11:
                        self.run += 1
                    self.set_rfreq(sr, NEXT_BIN[st])
                    found = (C, sr)
                else:
                    self.masked_li = 0
                    self.marks[y] = cd
            else:
                n = self.li(C)
                r0 = self.rec(C, 0)
                q = (64 * self.rfreq(r0) - 31) // (n + self.tot(C) + 10)
                row = TOP_ROW[q]
                COUNTS['top_guess'] += (self.rsym(r0) == guess)
                col = (1 if self.rsym(r0) == guess else 0) + (self.fl(C) & 0x0A) + HIGH[self.rsym(r0)]
                p = self.top_table[row][col]
                hit = x == self.rsym(r0)
                self.enc_binary(p, hit)
                self.top_table[row][col] = (p - ((p + 53) >> 7) + (64 if hit else 0)) & 0xFFFF
                if hit:
                    self.set_fl(C, self.fl(C) & ~0x02)
                    self.set_rfreq(r0, self.rfreq(r0) + 4)
                    self.set_tot(C, self.tot(C) + 4)
                    R = r0
                    if self.rfreq(r0) > 123:
                        R = self.rescale(C, r0)
                    self.run = TOP_HIT_NEXT[self.run]
                    found = (C, R)
                else:
                    self.normalize()
                    E = None
                    if n == 255:
                        esc = 1
                    else:
                        S = self.shorter(C)
                        kcol = (1 if self.tot(C) > 8 * (n + 1) else 0) + (2 if 2 * n < self.li(S) else 0) + (self.fl(C) & 0x1C) + (32 if self.rsym(self.rec(C, 1)) == guess else 0)
                        E = self.first_est[COUNT_ROW[n]][kcol]
                        esc = self.use_est(E)
                    total = self.tot(C) - self.rfreq(r0) + esc
                    lo = 0
                    fi = None
                    for i in range(1, n + 1):
                        r = self.rec(C, i)
                        if self.rsym(r) == x:
                            fi = i
                            break
                        lo += self.rfreq(r)
                        self.marks[self.rsym(r)] = cd
                    if fi is not None:
                        r = self.rec(C, fi)
                        self.enc_interval(lo, lo + self.rfreq(r), total)
                        self.set_tot(C, self.tot(C) + 4)
                        self.set_rfreq(r, self.rfreq(r) + 4)
                        if self.rfreq(r) > 123:
                            R = self.rescale(C, r)
                        else:
                            ri, rr0, rr1 = self.rget(r), self.rget(self.rec(C, 0)), self.rget(self.rec(C, 1))
                            self.rput(self.rec(C, 0), ri)
                            self.rput(self.rec(C, 1), rr0)
                            if fi != 1:
                                self.rput(self.rec(C, fi), rr1)
                            self.set_fl(C, self.fl(C) & ~0x02)
                            R = self.rec(C, 0)
                        self.run = OTHER_HIT_NEXT[self.run]
                        found = (C, R)
                    else:
                        self.marks[self.rsym(r0)] = cd
                        if E is not None:
                            E[0] = (E[0] + total) & 0xFFFF
                        self.masked_li = n
                        self.enc_interval(lo, total, total)
                        e = esc
            while found is None:
                self.normalize()
                if self.shorter(C) == 0:
                    return True
                self.esc_hist[self.order_deficit] = e
                self.order_deficit += 1
                C = self.shorter(C)
                if self.li(C) == self.masked_li:
                    COUNTS['masked_skip'] += 1
                    continue
                m = self.li(C)
                E = None
                if m == 255:
                    esc = 1
                else:
                    S = self.shorter(C)
                    kcol = (1 if self.tot(C) > 8 * (m + 1) else 0) + (2 if 2 * m < self.li(S) + self.masked_li else 0) + (self.fl(C) & 0x1C)
                    E = self.masked_est[COUNT_ROW[m]][kcol]
                    esc = self.use_est(E)
                lo = 0
                fr = None
                for i in range(m + 1):
                    r = self.rec(C, i)
                    sy = self.rsym(r)
                    if self.marks[sy] == cd:
                        continue
                    if sy == x:
                        fr = r
                        break
                    lo += self.rfreq(r)
                    self.marks[sy] = cd
                if fr is not None:
                    total = esc + lo
                    started = False
                    for i in range(m + 1):
                        r = self.rec(C, i)
                        if r == fr:
                            started = True
                        if started and self.marks[self.rsym(r)] != cd:
                            total += self.rfreq(r)
                    self.enc_interval(lo, lo + self.rfreq(fr), total)
                    self.set_rfreq(fr, self.rfreq(fr) + 4)
                    self.set_tot(C, self.tot(C) + 4)
                    R = fr
                    if self.rfreq(fr) > 123:
                        R = self.rescale(C, fr)
                    self.run = 0
                    found = (C, R)
                else:
                    total = lo + esc
                    if E is not None:
                        E[0] = (E[0] + total) & 0xFFFF
                    self.masked_li = m
                    self.enc_interval(lo, total, total)
                    e = esc
            F, R = found
            if F == self.current and self.order_deficit == 0 and self.is_ctx(self.rchild(R)):
                self.current = self.rchild(R)
            else:
                self.update_model(F, R)
            self.successor[self.hash] = x
            self.escape_base = self.order_deficit
            self.hash = ((self.hash << 5) + x) & 0x7FFF
            self.normalize()
            self.countdown -= 1
            if self.countdown == 0:
                return False

# The pruning walk's free-run test: after the array's whole block (True) or after its used units.
AFTER_BLOCK = True


def encode_stream(data, mb, order, variant=0, max_order=128):
    """Method byte and body of one coded stream, plus the match-length stream's data if any."""
    import prepass_model as pp
    eng = Engine(mb, order)
    method = variant
    text = data
    lengths = None
    if variant != 127:
        so = min(max_order, order)
        gap_bytes = ((eng.unit_count) - (40 + 128)) * 12
        r = pp.prepass(data, so, gap_bytes)
        if r is not None:
            text, lengths = r
            method |= 0x80
    body = eng.encode(text, max_order)
    coded = bytes([method & 0xFF]) + body
    if len(coded) > len(text) + 5 and method < 128:
        coded = bytes([255]) + struct.pack('<I', len(text)) + text
    return coded, lengths, eng.prunings


if __name__ == '__main__':
    path, mb, order = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    limit = int(sys.argv[4]) if len(sys.argv) > 4 else None
    if len(sys.argv) > 5:
        AFTER_BLOCK = sys.argv[5] == 'block'
    data = open(path, 'rb').read()
    if limit:
        data = data[:limit]
    eng = Engine(mb, order)
    body = eng.encode(data)
    # method byte for variant 127, stored fallback when longer
    coded = bytes([127]) + body
    if len(coded) > len(data) + 5:
        coded = bytes([255]) + struct.pack('<I', len(data)) + data
    sys.stdout.buffer.write(coded)
    sys.stderr.write('prunings %d %s\n' % (eng.prunings, dict((k, v) for k, v in COUNTS.items() if 'recover' in k or 'undo' in k)))
