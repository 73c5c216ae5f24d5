# Shared by .ci/run and its stages. ci_install installs the named Debian packages that are
# missing when CI_INSTALL=1 (as .ci/run sets it); run by hand, it names what is missing.
ci_install() {
    local need=() pkg
    for pkg in "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
    done
    [ ${#need[@]} -eq 0 ] && return 0
    if [ "${CI_INSTALL:-}" != 1 ]; then
        echo "missing packages: ${need[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    if [ -z "${CI_APT_UPDATED:-}" ]; then
        apt-get update -q
        export CI_APT_UPDATED=1
    fi
    apt-get install -y -q --no-install-recommends "${need[@]}"
}
