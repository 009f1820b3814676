# Prints the pinned values of format_stability_test.cpp as the separate model computes them:
# size and FNV-1a hash of the stream list that encodeOne produces (the stream, then its
# match-length stream when the pre-pass applied) and the prunings of the first stream.
#
#   python3 pin_values.py                  the short built-in inputs
#   python3 pin_values.py FILE LENGTH MEGABYTES ORDER   one corpus file (LENGTH 0 = all)
import binascii
import os
import sys

import engine_model as model

CORPUS = os.environ.get('NIMBOLT_CORPUS', '/work/shared/corpus')


def fnv1a(data):
    h = 1469598103934665603
    for b in data:
        h ^= b
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def coded_list(data, megabytes, order):
    coded, lengths, prunings = model.encode_stream(data, megabytes, order)
    if lengths is not None:
        coded += model.encode_stream(lengths, megabytes, order, variant=127, max_order=2)[0]
    return coded, prunings, lengths is not None


def phrase_bytes():
    return (b'the cat sat on the mat; the bat sat on the hat. ' * 4 + bytes(range(0, 256, 7)) +
            b'abababac' * 40 + b'zyxw' * 20)


def skewed_bytes():
    return bytes(97 if ((i * 2654435761) >> 7) % 2 else 98 + ((i * 40503) >> 5) % 25 for i in range(2000))


if __name__ == '__main__':
    if len(sys.argv) == 5:
        name, length, megabytes, order = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
        data = open(os.path.join(CORPUS, name), 'rb').read()
        if length:
            data = data[:length]
        coded, prunings, prepassed = coded_list(data, megabytes, order)
        print(name, len(coded), hex(fnv1a(coded)), 'prunings', prunings, 'pre-passed', prepassed)
    else:
        for label, data in (('phrases', phrase_bytes()), ('phrases and skewed letters', phrase_bytes() + skewed_bytes())):
            for order in (2, 3, 12):
                coded, _, _ = coded_list(data, 8, order)
                print(label, order, len(coded), hex(fnv1a(coded)))
                if label == 'phrases' and order == 3:
                    print(binascii.hexlify(coded).decode())
