#!/usr/bin/env bash
# The Python package installed as its users install it, each way in a
# fresh folder, offline, and its tests run against the program's pixels:
#   1. pip install ./python from a copy of the project, into a virtual
#      environment that sees the system's Pillow and pytest;
#   2. cmake --install of this build into a prefix, the package found
#      through PYTHONPATH by the system's Python.
#
#   python_test.sh BUILD_DIR SOURCE_DIR PYTHON_DIR
#
# Exits 77 (skipped) without pip, venv, Pillow or pytest.
set -euo pipefail
build=$1 source=$2 python_dir=$3
python=/usr/bin/python3
for module in venv pip PIL pytest; do
    "$python" -c "import $module" 2> /dev/null || { echo "skipped: no Python module $module"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SPUCONV=$build/spuconv EXAMPLES=$source/examples

mkdir "$work/project"
cp -r "$source/CMakeLists.txt" "$source/library" "$source/common" "$source/python" "$work/project"
rm -rf "$work/project/python/build" "$work/project/python/"*.egg-info
"$python" -m venv --system-site-packages "$work/venv"
(cd "$work/project" && "$work/venv/bin/pip" install --quiet --no-index --no-build-isolation ./python)
echo "pip install ./python: $("$work/venv/bin/python" -c 'import spectrum512; print(spectrum512.__file__)')"
(cd "$work" && "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$source/python/tests")

cmake --install "$build" --prefix "$work/prefix" --component python > /dev/null
export PYTHONPATH=$work/prefix/$python_dir
echo "cmake --install: $("$python" -c 'import spectrum512; print(spectrum512.__file__)')"
(cd "$work" && "$python" -m pytest -q -p no:cacheprovider "$source/python/tests")
