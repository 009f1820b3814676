#!/bin/sh
# Runs the Python package's tests against the library of a build folder, with
# an interpreter that has pytest (exit 77, a skip, when none has).
#   run_pytest.sh BUILD_DIR SOURCE_DIR
build=$1
source=$2
for python in python3 /usr/bin/python3; do
    if "$python" -c 'import pytest' 2>/dev/null; then
        NIMBOLT_LIBRARY="$build/libnimbolt.so" NIMBOLT_PROGRAM="$build/nimbolt" \
            PYTHONPATH="$source/python" PYTHONDONTWRITEBYTECODE=1 \
            exec "$python" -m pytest -q -p no:cacheprovider "$source/tests/python"
    fi
done
echo "note: no Python with pytest found (Debian: python3-pytest): the Python package's tests are skipped"
exit 77
