# Separate model of the match pre-pass (encoding side), written from the format's rules:
# returns the pre-pass output and the match-length stream's bytes, or None when not kept.
import struct
def min_match(order):
    if 2 <= order <= 5:
        return [5, 11, 19, 44][order - 2]
    return max(51, min(475, 10 * order - 15))
def le32(t, i):
    return t[i] | t[i+1] << 8 | t[i+2] << 16 | t[i+3] << 24
def H(t, p):
    w = le32(t, p - 4); v = le32(t, p - 5)
    rot = ((w >> 17) | (w << 15)) & 0xFFFFFFFF
    return (w + 5 * rot + 3 * v) & 0x1FFFF
def prepass(t, order, gap_bytes):
    n = len(t)
    if n < 8192 or n > gap_bytes:
        return None
    mm = min_match(order)
    lengths = bytearray(struct.pack('>I', n))
    table = [5] * (1 << 17)
    step = 1; cd = 1
    out = bytearray(t[:12]); p = 12
    while p < n:
        h = H(t, p); cand = table[h]
        cd -= 1
        if cd == 0:
            table[h] = p; cd = step
        if t[cand-4:cand] != t[p-4:p]:
            out.append(t[p]); p += 1; continue
        m = 0
        if p + mm <= n and t[cand+mm-4:cand+mm] == t[p+mm-4:p+mm]:
            while m + 4 <= n - p and t[cand+m:cand+m+4] == t[p+m:p+m+4]:
                m += 4
            while m < n - p and t[cand+m] == t[p+m]:
                m += 1
        if m >= mm:
            table[h] = p
            if p - cand > (step + 1) * (1 << 17) and step < 7:
                step += 1
            out.append(0xB5)
            L = m - mm
            lengths += bytes(L // 254) + bytes([L % 254 + 1])
            s = step; q = p + (2 * s + 1)
            while q < p + m:
                table[H(t, q)] = q; q += 2 * s + 1
            p += m
        else:
            out.append(t[p])
            if t[p] == 0xB5:
                lengths.append(0xFF)
            p += 1
    k = len(lengths)
    if n >= len(out) + (n >> 7) + 1400 + k:
        return bytes(out), bytes(lengths)
    return None
