# Sourced by the setup scripts: Debian packages installed through APT, as
# root or through sudo.

# as_root COMMAND...: runs the command as root, through sudo when needed.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# APT waits this long (in seconds) for another run's lock (an unattended
# upgrade, a second setup script) instead of failing at once.
apt_options=(-o DPkg::Lock::Timeout=1800 -q)

# apt_update: refreshes APT's package lists, once per script run. The
# lists' own lock is not covered by the timeout above, so a refresh that
# fails (most often on that lock) is tried again, for up to 30 minutes.
apt_updated=0
apt_update() {
    ((apt_updated)) && return 0
    local tries=0
    until as_root apt-get "${apt_options[@]}" update; do
        ((++tries < 180)) || return 1
        echo "APT's lists are busy or could not be read; trying again in 10 seconds" >&2
        sleep 10
    done
    apt_updated=1
}

# install_packages PACKAGE...: installs those of the packages named that
# are not installed yet (without recommended packages); quick when all are.
install_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    ((${#missing[@]})) || return 0
    echo "Installing: ${missing[*]}" >&2
    apt_update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}"
}

# install_packages_once STAMP PACKAGE...: install_packages, skipped when
# STAMP shows that it already passed for the same list while dpkg's status
# file has not changed since (nothing installed or removed meanwhile).
install_packages_once() {
    local stamp=$1
    shift
    local status=/var/lib/dpkg/status
    local want
    want="$* $(stat -c %Y "$status" 2>/dev/null || echo none)"
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && return 0
    install_packages "$@"
    # Installing changes the status file: the stamp holds its time after.
    echo "$* $(stat -c %Y "$status" 2>/dev/null || echo none)" >"$stamp"
}
