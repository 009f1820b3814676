"""Prints the folder for pure-Python packages under the install prefix given,
as this interpreter searches it (used by CMake for make install)."""

import sys
import sysconfig

prefix = sys.argv[1].rstrip("/")
# The default scheme first: Debian's python3 puts /usr/local's packages in
# /usr/local/lib/python3.X/dist-packages, which the generic scheme misses.
folder = sysconfig.get_paths()["purelib"]
if not folder.startswith(prefix + "/"):
    folder = sysconfig.get_paths("posix_prefix", vars={"base": prefix, "platbase": prefix})["purelib"]
print(folder)
