"""The Python package over the installed library: one-entry round trips,
archives written and read, byte-identity with the program, and errors."""

import io
import os
import subprocess

import pytest

import nimbolt

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(SOURCE, "..", "shared", "corpus")
PROGRAM = os.environ.get("NIMBOLT_PROGRAM", os.path.join(SOURCE, "build", "nimbolt"))


def corpus_files(limit=None):
    if not os.path.isdir(CORPUS):
        pytest.skip("../shared/corpus not found next to the repository: corpus round trips skipped")
    names = sorted(name for name in os.listdir(CORPUS) if name not in ("README.md", "SHA256SUMS"))
    paths = [os.path.join(CORPUS, name) for name in names]
    if limit is not None:
        paths = [path for path in paths if os.path.getsize(path) <= limit]
    return paths


def test_compress_round_trips_every_trick():
    text = b"The quick brown fox jumps over the lazy dog.\n" * 300
    for trick in (None, 0, 1, 2, 3, 4, 5, "2(12)", "auto"):
        packed = nimbolt.compress(text, trick=trick, memory=96)
        assert packed[:4] == bytes([0xA4, 0x93, 0x8B, 0xEF]), trick
        assert len(packed) < len(text), trick
        assert nimbolt.decompress(packed) == text, trick


def test_empty_and_one_byte_inputs():
    for data in (b"", b"x"):
        assert nimbolt.decompress(nimbolt.compress(data, trick=None, memory=48)) == data


def test_corpus_round_trips_through_compress():
    for path in corpus_files(limit=800_000):
        with open(path, "rb") as source:
            data = source.read()
        packed = nimbolt.compress(data, trick=None, memory=96)
        assert nimbolt.decompress(packed) == data, path


def test_archive_written_by_the_package_is_the_programs(tmp_path):
    paths = corpus_files()
    written = tmp_path / "package.nbt"
    with nimbolt.open(written, "w", memory=96) as archive:
        for path in paths:
            archive.add(path)
    program_dir = tmp_path / "program"
    program_dir.mkdir()
    subprocess.run([PROGRAM, "e", "-m96", "-fprogram.nbt"] + paths, cwd=program_dir, check=True,
                   stdout=subprocess.DEVNULL)
    assert written.read_bytes() == (program_dir / "program.nbt").read_bytes()

    entries = list(nimbolt.open(written))
    assert [entry.info.name for entry in entries] == [os.path.basename(path) for path in paths]
    for entry, path in zip(entries, paths):
        with open(path, "rb") as source:
            data = source.read()
        assert entry.read() == data
        assert entry.open().read(10) == data[:10]
        assert entry.info.length == len(data) and entry.info.order == 12 and entry.info.memory == 96
        assert entry.info.checksum is not None
    assert sum(entry.info.packed_length for entry in entries) == written.stat().st_size


def test_archive_of_bytes_and_joined_entries(tmp_path):
    path = tmp_path / "mixed.nbt"
    with nimbolt.open(path, "w", trick=None, memory=48) as archive:
        archive.add_bytes("one.txt", b"first entry " * 50, mtime=1_600_000_000)
        archive.add_entry(nimbolt.compress(b"second", trick=None, memory=48, name="two.bin"))
    infos = nimbolt.open(path).entries()
    assert [info.name for info in infos] == ["one.txt", "two.bin"]
    assert infos[0].mtime_ns == 1_600_000_000 * 1_000_000_000
    # The program restores what the package wrote.
    out = tmp_path / "out"
    out.mkdir()
    subprocess.run([PROGRAM, "d", str(path)], cwd=out, check=True, stdout=subprocess.DEVNULL)
    assert (out / "one.txt").read_bytes() == b"first entry " * 50
    assert (out / "two.bin").read_bytes() == b"second"


def test_damage_and_misuse_raise_with_the_librarys_message(tmp_path):
    packed = bytearray(nimbolt.compress(b"some data to damage " * 40, trick=None, memory=48))
    packed[len(packed) // 2] ^= 0x40
    with pytest.raises(nimbolt.DamageError) as damaged:
        nimbolt.decompress(bytes(packed))
    assert str(damaged.value)
    with pytest.raises(nimbolt.DamageError, match="not a NIMBOLT archive"):
        nimbolt.decompress(b"not an archive at all")
    with pytest.raises(nimbolt.NimboltError, match="order"):
        nimbolt.compress(b"x", order=1)
    two = nimbolt.compress(b"a", trick=None, memory=48) + nimbolt.compress(b"b", trick=None, memory=48)
    with pytest.raises(nimbolt.NimboltError, match="2 entries"):
        nimbolt.decompress(two)
    with pytest.raises(FileNotFoundError):
        nimbolt.open(tmp_path / "missing.nbt")
    with pytest.raises(ValueError):
        nimbolt.open(tmp_path / "x.nbt", "x")


def test_file_like_reading():
    data = bytes(range(256)) * 20
    (entry,) = list(nimbolt._read_entries(nimbolt.compress(data, trick=4, memory=48)))
    stream = entry.open()
    assert isinstance(stream, io.BufferedIOBase)
    assert stream.read(256) == bytes(range(256))
    stream.seek(-10, io.SEEK_END)
    assert stream.read() == data[-10:]


def test_links_and_folders_are_told_apart_and_not_extracted_as_files(tmp_path):
    # Before: a hard link, a symbolic link and an empty folder stored by e -r
    # read as plain files (an empty file, the link's text), and extractall
    # wrote them so. Their kind and target are given now; extracting one is
    # refused, nothing written.
    tree = tmp_path / "tree"
    (tree / "empty").mkdir(parents=True)
    (tree / "f.txt").write_bytes(b"the file's data\n")
    os.link(tree / "f.txt", tree / "g.txt")
    os.symlink("f.txt", tree / "lnk")
    subprocess.run([PROGRAM, "e", "-m48", "-r", "-fA.nbt", "tree"], cwd=tmp_path, check=True,
                   stdout=subprocess.DEVNULL)
    found = {entry.info.path: (entry.info.kind, entry.info.link_target, entry.info.is_file(), entry.read())
             for entry in nimbolt.open(tmp_path / "A.nbt")}
    assert found == {
        "tree/empty": ("folder", None, False, b""),
        "tree/f.txt": ("file", None, True, b"the file's data\n"),
        "tree/g.txt": ("hard link", "tree/f.txt", False, b""),
        "tree/lnk": ("symbolic link", "f.txt", False, b"f.txt"),
    }
    # EntryInfo keeps its former fields and their order: built without the new ones, it is a file.
    info = nimbolt.EntryInfo("n", "", 1, 2, 0, 12, 48, 0, None, None, 0, 0)
    assert info.kind == "file" and info.link_target is None
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(nimbolt.NimboltError, match=r"entry tree/(empty|g\.txt|lnk) is a (folder|hard link|symbolic "
                                                   r"link), not a file: not extracted \(nimbolt d restores it\)"):
        nimbolt.open(tmp_path / "A.nbt").extractall(out)
    assert not (out / "lnk").exists() and not (out / "g.txt").exists() and not (out / "empty").exists()
    # The C call itself: nimbolt_reader_extract refuses the three kinds and writes nothing for them.
    import ctypes
    from nimbolt import _library
    handle = ctypes.c_void_p()
    assert _library.lib.nimbolt_reader_open_file(os.fsencode(tmp_path / "A.nbt"), ctypes.byref(handle)) == 0
    extracted = []
    try:
        while True:
            raw = _library.EntryInfoStruct()
            if _library.lib.nimbolt_reader_next(handle, ctypes.byref(raw)) == _library.END:
                break
            target = out / ("x-" + raw.name.decode())
            status = _library.lib.nimbolt_reader_extract(handle, os.fsencode(target))
            extracted.append((raw.name.decode(), status, os.path.lexists(target), _library.last_error()))
    finally:
        _library.lib.nimbolt_reader_free(handle)
    assert extracted == [
        ("empty", _library.ERROR_USAGE, False,
         "entry tree/empty is a folder, not a file: not extracted (nimbolt d restores it)"),
        ("f.txt", _library.OK, True, ""),
        ("g.txt", _library.ERROR_USAGE, False,
         "entry tree/g.txt is a hard link, not a file: not extracted (nimbolt d restores it)"),
        ("lnk", _library.ERROR_USAGE, False,
         "entry tree/lnk is a symbolic link, not a file: not extracted (nimbolt d restores it)"),
    ]
