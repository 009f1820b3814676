#!/usr/bin/env python3
# Bit-flip sweep through the program: entries with a trailer for every trick
# (and -r, and a stored entry) cut from the corpus, each flipped bit restored
# with d (into an empty folder) and tested with t. Counts restores that report
# success with anything other than the original (data, name, mode, time), t
# verdicts of OK for such a wrong entry, files left by a failed d, and flips
# on which d and t disagree.
#   tools/bitflip_sweep.py BUILD/nimbolt CORPUS_DIR [FLIPS]   (JOBS=N processes, default 10)
# The first 96 bytes of each archive (the header stream and what follows it)
# get every bit flipped; the rest of the flips spread over the whole archive.
import os, sys, shutil, subprocess, tempfile, multiprocessing
BIN = os.path.abspath(sys.argv[1]); CORPUS = sys.argv[2]; FLIPS = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
DICT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'EnWiki.fsd')
work = tempfile.mkdtemp(prefix='nimbolt-sweep-')

def piece(name, start, length):
    with open(os.path.join(CORPUS, name), 'rb') as f:
        f.seek(start); return f.read(length)

records = b'\0'.join(piece('urls.10K', 0, 8000).split(b'\n')[:-1]) + b'\0'
samples = [
    ('t0', '-t0', 'text.txt', piece('alice29.txt', 0, 12000), ''),
    ('t1', '-t1', 'mixed.bin', piece('alice29.txt', 20000, 6000) + piece('alsa-stereo-s16-48k.wav', 20000, 8000), ''),
    ('t2', '-t2', 'alice29.txt', piece('alice29.txt', 0, 12000), ''),
    ('t3', '-t3', 'busybox', piece('busybox.i386', 40000, 16000), ''),
    ('t4', '-t4', 'sound.wav', piece('alsa-stereo-s16-48k.wav', 40000, 16000), ''),
    ('t5', '-t5', 'urls.bin', records, ''),
    ('t2r', '-t2 -r', 'words.txt', piece('lcet10.txt', 0, 8000), 'tree/sub'),
    ('stored', '-t0', 'noise.bin', piece('random_org_10k.bin', 0, 6000), ''),
]

def make(sample):
    label, switches, name, data, folder = sample
    d = os.path.join(work, label); os.makedirs(os.path.join(d, 'src', folder), exist_ok=True)
    path = os.path.join(d, 'src', folder, name)
    with open(path, 'wb') as f: f.write(data)
    os.chmod(path, 0o640); os.utime(path, ns=(1600000000123456789, 1600000000123456789))
    arg = folder.split('/')[0] if folder else name
    subprocess.run([BIN, 'e'] + switches.split() + ['-f../a.nbt', arg], cwd=os.path.join(d, 'src'), check=True, capture_output=True)
    rel = os.path.join(folder, name) if folder else name
    return label, open(os.path.join(d, 'a.nbt'), 'rb').read(), rel, data

def stamp(path):
    st = os.stat(path); return (st.st_mode & 0o7777, st.st_mtime_ns)

def one(job):
    label, archive, rel, data, want, bit = job
    t = tempfile.mkdtemp(dir=work)
    try:
        b = bytearray(archive); b[bit // 8] ^= 0x80 >> (bit % 8)
        with open(os.path.join(t, 'x.nbt'), 'wb') as f: f.write(b)
        shutil.copy(DICT, os.path.join(t, 'EnWiki.fsd'))
        os.mkdir(os.path.join(t, 'o'))
        r = subprocess.run([BIN, 'd', '-Co', 'x.nbt'], cwd=t, capture_output=True, timeout=120)
        restored = []
        for root, dirs, files in os.walk(os.path.join(t, 'o')):
            for n in files: restored.append(os.path.relpath(os.path.join(root, n), os.path.join(t, 'o')))
        right = restored == [rel] and open(os.path.join(t, 'o', rel), 'rb').read() == data and stamp(os.path.join(t, 'o', rel)) == want
        rt = subprocess.run([BIN, 't', 'x.nbt'], cwd=t, capture_output=True, timeout=120)
        silent = r.returncode == 0 and not right
        left = r.returncode != 0 and len(restored) > 0
        tok_wrong = rt.returncode == 0 and silent
        disagree = (rt.returncode == 0) != (r.returncode == 0)
        return label, silent, tok_wrong, left, disagree, r.returncode == 0
    finally:
        shutil.rmtree(t)

if __name__ == '__main__':
    made = [make(s) for s in samples]
    jobs = []
    per = FLIPS // len(made)
    for label, archive, rel, data in made:
        d = os.path.join(work, label, 'src')
        want = stamp(os.path.join(d, rel))
        bits = len(archive) * 8
        header = list(range(32, min(bits, 96 * 8)))      # the magic kept; the header stream and what follows
        rest = per - len(header)
        spread = [32 + (k * (bits - 32)) // rest for k in range(rest)]
        for bit in header + spread:
            jobs.append((label, archive, rel, data, want, bit))
    counts = {}
    with multiprocessing.Pool(int(os.environ.get('JOBS', '10'))) as pool:
        for label, silent, tok, left, disagree, ok in pool.imap_unordered(one, jobs, chunksize=20):
            c = counts.setdefault(label, [0, 0, 0, 0, 0, 0])
            c[0] += 1; c[1] += silent; c[2] += tok; c[3] += left; c[4] += disagree; c[5] += ok
    total = [0] * 6
    print('%-7s %6s %7s %6s %9s %9s %8s' % ('entry', 'flips', 'silent', 't OK', 'file left', 'd/t split', 'd exit 0'))
    for label, archive, rel, data in made:
        c = counts[label]; total = [a + b for a, b in zip(total, c)]
        print('%-7s %6d %7d %6d %9d %9d %8d   (%d bytes)' % (label, c[0], c[1], c[2], c[3], c[4], c[5], len(archive)))
    print('%-7s %6d %7d %6d %9d %9d %8d' % ('all', *total))
    shutil.rmtree(work)
