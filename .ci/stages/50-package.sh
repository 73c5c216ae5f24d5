#!/usr/bin/env bash
# Package stage: the generated manual page reads cleanly, `cpack -G DEB` makes a package that
# lintian passes without an error or a warning and that holds this tree's README, and the binary
# unpacked from that package is stripped and checks the example buffer.
set -euo pipefail
cd "$(dirname "$0")/../.."

# dpkg-dev (with file) gives the package its Depends from the binary's libraries; man-db reads
# the manual page; binutils has readelf for the binary checks.
source .ci/lib.sh
ci_install cmake ninja-build g++ dpkg-dev file man-db binutils lintian

build=build-package
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPUFTEST_WERROR=ON \
    -DPUFTEST_TESTS=OFF
cmake --build "$build"

# In the C locale, the default of a fresh minimal system, every special character needs its
# ASCII fallback; in a UTF-8 locale the page is drawn with the real characters.
for locale in C C.UTF-8; do
    warnings=$(LC_ALL=$locale man --warnings -l "$build/puftest.1" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$build/puftest.1: man reports in LC_ALL=$locale:" >&2
        echo "$warnings" >&2
        exit 1
    fi
done
echo "$build/puftest.1: no warnings from man in the C and C.UTF-8 locales"
(cd "$build" && cpack -G DEB)

debs=("$build"/puftest_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "expected exactly one puftest_*.deb in $build, found: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --info "$deb"

section=$(dpkg-deb --field "$deb" Section)
if [ "$section" != utils ]; then
    echo "package section is '$section', expected utils" >&2
    exit 1
fi

# lintian at its default profile, failing on any error or warning. A tag overridden in the
# package (the override file gives the reason) is not shown and does not count.
status=0
report=$(lintian --fail-on error,warning "$deb") || status=$?
echo "lintian: ${report:-no tags}"
if [ "$status" -ne 0 ] || grep -q '^[EW]: ' <<<"$report"; then
    echo "lintian ended with status $status on $deb: errors or warnings above" >&2
    exit 1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
for path in usr/bin/puftest usr/share/man/man1/puftest.1.gz usr/share/doc/puftest/copyright \
    usr/share/doc/puftest/changelog.Debian.gz usr/share/doc/puftest/README.md.gz; do
    if [ ! -f "$root/$path" ]; then
        echo "package lacks /$path" >&2
        exit 1
    fi
done
for example in examples/*.puf; do
    path=usr/share/doc/puftest/examples/${example#examples/}
    if ! cmp -s "$example" "$root/$path"; then
        echo "package lacks /$path, or it is not this tree's $example" >&2
        exit 1
    fi
done
echo "package holds this tree's example buffers in /usr/share/doc/puftest/examples"

if ! gzip -dc "$root/usr/share/doc/puftest/README.md.gz" | cmp -s - README.md; then
    echo "/usr/share/doc/puftest/README.md.gz in the package is not this tree's README.md" >&2
    exit 1
fi
echo "package holds /usr/share/doc/puftest/README.md.gz, this tree's README.md"

if readelf -S "$root/usr/bin/puftest" | grep -qE '\.(symtab|debug_info)'; then
    echo "/usr/bin/puftest in the package is not stripped" >&2
    exit 1
fi

status=0
"$root/usr/bin/puftest" "$root/usr/share/doc/puftest/examples/sound.puf" </dev/null >"$root/out" ||
    status=$?
if [ "$status" -ne 0 ]; then
    echo "installed puftest on the packaged examples/sound.puf ended with exit code $status, expected 0" >&2
    exit 1
fi
if ! grep -qaF "Pufferdatei ist ok." "$root/out"; then
    echo "installed puftest did not report the example buffer sound; it wrote:" >&2
    od -c "$root/out" >&2
    exit 1
fi
echo "installed puftest checked the packaged examples/sound.puf: exit code 0, buffer sound"
