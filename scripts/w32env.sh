#!/usr/bin/env bash
# The emulated 32-bit Windows of the test command: 32-bit (and 64-bit) Windows
# programs on an amd64 Linux whose kernel cannot execute 32-bit x86 code.
#
# A Debian trixie chroot holds wine 10 in its classic WoW64 form (wine64 with
# wine32:i386) and qemu-user. The i386 half of wine runs under qemu-i386,
# registered in a private binfmt_misc that belongs to a throw-away user
# namespace (Linux 6.7 or later), so nothing host-wide changes; every mount is
# made in a private mount namespace and goes away with the command. A small
# i386 LD_PRELOAD shim gives CPU-fault signals their trap number back (qemu
# reports -1, which wine's 32-bit handler reads as "illegal instruction" for
# every page fault). See docs/win32-emulated.md.
#
#   w32env.sh check               says what this machine lacks (exit 0: nothing)
#   w32env.sh setup               idempotent: chroot, packages, shim, wine prefix
#   w32env.sh run PROG.exe [ARGS] runs a Windows program; its folder is bound
#                                 at /mnt/w32 (Z:\mnt\w32) and is the current one
#   w32env.sh exec CMD [ARGS]     runs any command in the environment, with the
#                                 current folder bound at /mnt/w32
#   w32env.sh path                prints the chroot folder
#
# Environment: KQ_W32ENV_CACHE (default /var/cache/kq-w32env) holds the chroot
# (about 4 GB); KQ_W32ENV_SUITE (trixie), KQ_W32ENV_MIRROR (default: the first
# Debian mirror of this machine's apt sources); WINEDEBUG (default -all);
# KQ_W32ENV_SCRATCH=1: run/exec work on a throw-away copy of the cached wine
# prefix (an overlay), so registrations and files vanish with the command.
# Exit status of run/exec: that of the program (a Windows exit code mod 256);
# 125 when the environment cannot be entered.
set -euo pipefail

cache=${KQ_W32ENV_CACHE:-/var/cache/kq-w32env}
root=$cache/root
suite=${KQ_W32ENV_SUITE:-trixie}
prefix=/root/.wine                         # the cached prefix, inside the chroot
ready_stamp=$root/.kq-w32env-ready
# Raised whenever setup gains a step, so that cached environments take it.
setup_version=3
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
chroot_packages=(wine wine64 wine32:i386 qemu-user)
wine64=/usr/lib/wine/wine64                # the loader inside the chroot

log() { echo "w32env: $*" >&2; }
die() { echo "w32env: FAILED: $*" >&2; exit 125; }

mirror() {
    local m=${KQ_W32ENV_MIRROR:-}
    [ -n "$m" ] || m=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/{print $2; exit}')
    [ -n "$m" ] || m=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
    [ -n "$m" ] || die "no Debian mirror in this machine's apt sources (set KQ_W32ENV_MIRROR)"
    echo "$m"
}

# What the machine lacks to host the environment, one line each; empty when
# nothing is missing. Tools that setup installs itself are not listed.
missing_facts() {
    [ "$(id -u)" -eq 0 ] || echo "root (debootstrap and chroot need it)"
    [ "$(uname -m)" = x86_64 ] || echo "an x86_64 machine (this is $(uname -m))"
    command -v unshare >/dev/null || echo "unshare (util-linux)"
    command -v apt-get >/dev/null || command -v debootstrap >/dev/null ||
        echo "debootstrap, or apt-get to install it"
    command -v gcc >/dev/null || echo "gcc (builds the i386 trap-number shim)"
    local t
    t=$(mktemp -d)
    if ! unshare --user --map-root-user --mount sh -c "mount -t binfmt_misc none '$t'" 2>/dev/null; then
        echo "a binfmt_misc that a user namespace can mount (Linux 6.7 or later; this is $(uname -r))"
    fi
    rmdir "$t"
}

check() {
    local missing
    missing=$(missing_facts)
    if [ -n "$missing" ]; then
        echo "w32env: this machine cannot host the emulated 32-bit Windows; missing:" >&2
        printf '%s\n' "$missing" | sed 's/^/  - /' >&2
        return 1
    fi
}

# A command chrooted as real root in a private mount namespace (apt, dpkg).
chroot_root() {
    unshare --mount --fork sh -ec '
        r=$1; shift
        mount --make-rprivate /
        mount -t proc proc "$r/proc"
        mount --rbind /dev "$r/dev"
        mount --rbind /sys "$r/sys"
        exec chroot "$r" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
            DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"' w32 "$root" "$@"
}

# A command in the chroot inside private user, mount and pid namespaces with a
# private binfmt_misc entry "i386 ELF -> qemu-i386". $1: host folder to bind at
# /mnt/w32, or "-". The wineserver of the prefix is waited for before the end.
ns_run() {
    local hostdir=$1
    shift
    mkdir -p "$root/mnt/w32"
    (
        # one wineserver per prefix: runs on the same chroot take turns
        flock 9
        unshare --user --map-root-user --mount --pid --fork --kill-child sh -ec '
            r=$1 hostdir=$2 magic=$3 mask=$4 prefix=$5 dbg=$6 scratch=$7; shift 7
            mount --make-rprivate /
            mkdir -p "$r/run/w32binfmt"
            mount -t binfmt_misc binfmt_misc "$r/run/w32binfmt" || {
                echo "w32env: FAILED: cannot mount a user-namespace binfmt_misc (needs Linux 6.7 or later)" >&2
                exit 125; }
            [ -e "$r/run/w32binfmt/qemu-i386" ] ||
                printf "%s" ":qemu-i386:M::$magic:$mask:$r/usr/bin/qemu-i386:F" > "$r/run/w32binfmt/register"
            mount -t proc proc "$r/proc"
            mount --rbind /dev "$r/dev"
            mount --rbind /sys "$r/sys" 2>/dev/null || true
            mount -t tmpfs tmpfs "$r/tmp"
            if [ "$scratch" = 1 ]; then
                # the cached prefix as the lower layer of a throw-away copy
                mkdir -p "$r/tmp/.prefix-upper" "$r/tmp/.prefix-work"
                mount -t overlay overlay -o "lowerdir=$r$prefix,upperdir=$r/tmp/.prefix-upper,workdir=$r/tmp/.prefix-work,userxattr" "$r$prefix" || {
                    echo "w32env: FAILED: cannot mount an overlay in a user namespace" >&2
                    exit 125; }
            fi
            [ "$hostdir" = - ] || mount --bind "$hostdir" "$r/mnt/w32"
            exec chroot "$r" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin USER=root LC_ALL=C.UTF-8 \
                XDG_RUNTIME_DIR=/tmp WINEPREFIX="$prefix" WINEDEBUG="$dbg" \
                WINEDLLOVERRIDES="mscoree,mshtml=" \
                LD_PRELOAD="/usr/\$LIB/w32trapfix.so" \
                KQ_SIMULATED_DEVICE="${KQ_SIMULATED_DEVICE:-}" \
                sh -c '"'"'cd /mnt/w32 && "$@"; rc=$?; wineserver -w 2>/dev/null; exit $rc'"'"' w32 "$@"
        ' w32 "$root" "$hostdir" "$i386_magic" "$i386_mask" "$prefix" "${WINEDEBUG:--all}" "${KQ_W32ENV_SCRATCH:-0}" "$@"
    ) 9>"$cache/.lock"
}

# The i386 shim: qemu-user delivers CPU-fault signals with the trap number -1
# and wine's i386 handlers switch on it. It recomputes the number from si_code
# before wine's handler runs. Freestanding (no libc headers, no TLS access).
build_trapfix() {  # $1: output folder
    cat > "$1/w32trapfix.c" <<'EOF'
typedef void (*sa_fn)(int, void *, void *);
struct k_sa { sa_fn handler; unsigned int mask[32]; int flags; void (*restorer)(void); };
extern void *dlsym(void *, const char *);
static int (*real_sigaction)(int, const struct k_sa *, struct k_sa *);
static sa_fn wine_handler[32];
static void fix_handler(int sig, void *info, void *uc)
{
    int *gregs = (int *)((char *)uc + 20), code = ((int *)info)[2], *trap = &gregs[12];
    if (*trap == -1) switch (sig) {
        case 11: *trap = (code == 1 || code == 2) ? 14 : 13; break; /* SIGSEGV: #PF / #GP */
        case 7:  *trap = (code == 1) ? 17 : 13; break;              /* SIGBUS: #AC */
        case 4:  *trap = 6; break;                                  /* SIGILL: #UD */
        case 8:  *trap = (code == 1 || code == 2) ? 0 : 16; break;  /* SIGFPE: #DE / #MF */
        case 5:  *trap = (code == 1) ? 3 : 1; break;                /* SIGTRAP: int3 / step */
    }
    wine_handler[sig](sig, info, uc);
}
int sigaction(int sig, const struct k_sa *act, struct k_sa *old)
{
    struct k_sa copy;
    int hooked = (sig == 4 || sig == 5 || sig == 7 || sig == 8 || sig == 11), ret;
    sa_fn prev = hooked ? wine_handler[sig] : 0;
    if (!real_sigaction)
        real_sigaction = (int (*)(int, const struct k_sa *, struct k_sa *))dlsym((void *)-1l, "sigaction");
    if (act && hooked) {
        if ((act->flags & 4 /* SA_SIGINFO */) && (unsigned long)act->handler > 1) {
            copy = *act; wine_handler[sig] = act->handler; copy.handler = fix_handler; act = &copy;
        } else wine_handler[sig] = 0;
    }
    ret = real_sigaction(sig, act, old);
    if (old && old->handler == fix_handler) old->handler = prev;
    return ret;
}
EOF
    gcc -m32 -O2 -fPIC -ffreestanding -fno-stack-protector -nostdlib -shared \
        -o "$1/w32trapfix32.so" "$1/w32trapfix.c"
    echo 'void w32trapfix_noop(void) {}' > "$1/noop.c"
    gcc -O2 -fPIC -nostdlib -shared -o "$1/w32trapfix64.so" "$1/noop.c"
}

chroot_has_packages() {
    local want="" p
    for p in "${chroot_packages[@]}"; do want="${want}ii |"; done
    [ "$(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}|' "${chroot_packages[@]}" 2>/dev/null)" = "$want" ]
}

setup() {
    check || exit 125
    if [ "$(cat "$ready_stamp" 2>/dev/null)" = "$setup_version" ]; then
        log "ready (cached in $root)"
        return 0
    fi
    mkdir -p "$cache"
    exec 8>"$cache/.setup-lock"
    flock 8
    if ! command -v debootstrap >/dev/null; then
        log "installing debootstrap"
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
    fi
    # $root/debootstrap only survives an unfinished debootstrap run
    if [ ! -x "$root/usr/bin/apt-get" ] || [ -d "$root/debootstrap" ]; then
        local from
        from=$(mirror) || exit 125
        log "debootstrap $suite from $from into $root"
        rm -rf "$root"
        debootstrap --variant=minbase --arch=amd64 "$suite" "$root" "$from" >"$cache/debootstrap.log" 2>&1 ||
            { tail -20 "$cache/debootstrap.log" >&2; die "debootstrap $suite (log: $cache/debootstrap.log)"; }
    fi
    if ! chroot_has_packages; then
        log "installing ${chroot_packages[*]} in the chroot"
        cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
        chroot_root dpkg --add-architecture i386
        # an earlier setup may have been stopped in the middle of dpkg
        chroot_root dpkg --configure -a >/dev/null 2>&1 || true
        chroot_root apt-get update -qq
        # the i386 glib and gdk-pixbuf postinsts try to start i386 helpers and
        # print "Exec format error": harmless, wine needs none of their caches
        chroot_root apt-get install -y -q --no-install-recommends "${chroot_packages[@]}" \
            >"$cache/apt.log" 2>&1 || { tail -20 "$cache/apt.log" >&2; die "apt-get install in the chroot"; }
        chroot_root apt-get clean
        chroot_has_packages || die "the chroot lacks ${chroot_packages[*]} after apt-get install"
    fi
    # wine looks up the host name
    grep -qw localhost "$root/etc/hosts" 2>/dev/null || echo "127.0.0.1 localhost" >> "$root/etc/hosts"
    grep -qw "$(hostname)" "$root/etc/hosts" 2>/dev/null || echo "127.0.1.1 $(hostname)" >> "$root/etc/hosts"
    if [ ! -e "$root/usr/lib/i386-linux-gnu/w32trapfix.so" ]; then
        log "building the qemu trap-number shim"
        local t
        t=$(mktemp -d)
        build_trapfix "$t"
        install -m644 "$t/w32trapfix32.so" "$root/usr/lib/i386-linux-gnu/w32trapfix.so"
        install -m644 "$t/w32trapfix64.so" "$root/usr/lib/x86_64-linux-gnu/w32trapfix.so"
        rm -rf "$t"
    fi
    if [ ! -e "$root$prefix/system.reg" ]; then
        log "creating the wine prefix (64-bit with its 32-bit half)"
        # made under another name and renamed when complete, so that a
        # stopped setup never leaves a half-made prefix behind
        local final=$prefix
        rm -rf "$root$prefix.partial"
        prefix=$prefix.partial ns_run - wineboot -u >"$cache/wineboot.log" 2>&1 ||
            { tail -20 "$cache/wineboot.log" >&2; die "wineboot -u in the chroot (log: $cache/wineboot.log)"; }
        [ -e "$root$prefix.partial/system.reg" ] ||
            { tail -20 "$cache/wineboot.log" >&2; die "wineboot -u made no prefix (log: $cache/wineboot.log)"; }
        rm -rf "$root$final"
        mv "$root$prefix.partial" "$root$final"
    fi
    # No display: the null graphics driver still lets programs create windows
    # (message boxes, dialogs), which are never shown. Without the crash
    # dialog, a crashing program gets winedbg's backtrace on the console and
    # ends instead of waiting for a click nobody can make.
    if ! grep -q '^"Graphics"="null"' "$root$prefix/user.reg" ||
        ! grep -q '^"ShowCrashDialog"=dword:00000000' "$root$prefix/user.reg"; then
        log "selecting the null graphics driver, no crash dialog"
        ns_run - sh -c "$wine64 reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f &&
            $wine64 reg add 'HKCU\\Software\\Wine\\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f" \
            >"$cache/wine-settings.log" 2>&1 ||
            { tail -20 "$cache/wine-settings.log" >&2; die "cannot change the wine prefix's settings"; }
    fi
    local version
    version=$(ns_run - wine --version 2>/dev/null) || die "wine does not start in the chroot"
    echo "$setup_version" > "$ready_stamp"
    log "ready: $version (cached in $root)"
}

require_ready() {
    [ "$(cat "$ready_stamp" 2>/dev/null)" = "$setup_version" ] ||
        die "the environment is not set up (or is out of date) in $root (run: $0 setup)"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case $cmd in
    check) check ;;
    setup) setup ;;
    path) echo "$root" ;;
    run)
        [ $# -ge 1 ] || { echo "usage: $0 run PROG.exe [ARGS]" >&2; exit 2; }
        require_ready
        exe=$(realpath "$1")
        shift
        # the 64-bit loader as launcher keeps start.exe native; only the 32-bit
        # program itself runs under qemu (about 0.7 s less per start)
        ns_run "$(dirname "$exe")" "$wine64" "./$(basename "$exe")" "$@" ;;
    exec)
        require_ready
        ns_run "$PWD" "$@" ;;
    *) echo "usage: $0 check | setup | run PROG.exe [ARGS] | exec CMD [ARGS] | path" >&2; exit 2 ;;
esac
