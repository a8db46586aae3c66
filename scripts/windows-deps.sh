#!/usr/bin/env bash
# Builds the libraries the Windows program needs (zstd, libjpeg-turbo, Qt's base module, libsodium, libcurl)
# for x86_64-w64-mingw32 from Debian's own source packages, at the versions this machine's Debian has, with
# the posix-thread mingw-w64 compilers, and prints the prefix that holds them all on its last line.
#
# Each library is kept in the cache folder ($QUORVEL_WINDOWS_DEPS, else /var/cache/quorvel-windows-deps) under
# a key made of its source version, its recipe below and the compiler's version, so a warm cache makes this a
# no-op and a change to one recipe rebuilds that library (and those built against it) only. A library counts
# as built only when its manifest is there and every file still matches it; anything else is rebuilt.
# Build logs go to <cache>/logs; only a failing step's tail is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=${QUORVEL_WINDOWS_DEPS:-/var/cache/quorvel-windows-deps}
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
host=x86_64-w64-mingw32
mkdir -p "$cache/logs"

log() { echo "windows-deps: $*" >&2; }

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

# The compilers and tools, the host's Qt (its moc, rcc and uic serve the cross build) and the host packages
# whose versions name the sources.
tools=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake ninja-build nasm
    make autoconf automake libtool perl python3 pkg-config dpkg-dev qt6-base-dev qt6-base-dev-tools libcurl4 libjpeg62-turbo
    libsodium23 libzstd1
)
need=()
for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    log "installing ${need[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" \
        >/dev/null
fi

# The version of the source package a host package was built from.
sourceVersion() { dpkg-query -W -f='${source:Version}' "$1"; }

declare -A version=(
    [libzstd]=$(sourceVersion libzstd1)
    [libjpeg-turbo]=$(sourceVersion libjpeg62-turbo)
    [qt6-base]=$(sourceVersion libqt6core6)
    [libsodium]=$(sourceVersion libsodium23)
    [curl]=$(sourceVersion libcurl4)
)

# apt-get source needs a deb-src entry for the archive the machine already uses.
ensureDebSrc() {
    if apt-get source --only-source --print-uris -qq libzstd="${version[libzstd]}" 2>/dev/null | grep -q dsc; then
        return
    fi
    log "adding deb-src entries beside the existing ones"
    local list=/etc/apt/sources.list.d/quorvel-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | "${sudo[@]}" tee "$list" >/dev/null
    else
        grep -h '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' |
            "${sudo[@]}" tee /etc/apt/sources.list.d/quorvel-deb-src.list >/dev/null
    fi
    "${sudo[@]}" apt-get update -qq
}

# Fetches and unpacks (with Debian's patches applied) one source package into the current folder.
fetchSource() { # package
    apt-get source -qq --only-source "$1=${version[$1]}" >"$cache/logs/$1.fetch.log" 2>&1 ||
        { tail -n 20 "$cache/logs/$1.fetch.log" >&2; return 1; }
    find . -mindepth 1 -maxdepth 1 -type d -name "$1-*" -print -quit
}

writeToolchain() { # file, prefixes...
    local file=$1
    shift
    cat >"$file" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $*)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

cmakeBuild() { # name source-dir out-prefix cmake-options...
    local name=$1 src=$2 out=$3
    shift 3
    writeToolchain "$PWD/toolchain.cmake" "${deps[@]}"
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -G Ninja -S "$src" -B build -DCMAKE_TOOLCHAIN_FILE="$PWD/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
        "${launcher[@]}" \
        -DCMAKE_INSTALL_PREFIX="$out" -DCMAKE_PREFIX_PATH="$(IFS=';'; echo "${deps[*]}")" "$@" \
        >"$cache/logs/$name.configure.log" 2>&1 || { tail -n 40 "$cache/logs/$name.configure.log" >&2; return 1; }
    cmake --build build -j"$jobs" >"$cache/logs/$name.build.log" 2>&1 ||
        { grep -A12 -m3 -E '^FAILED:' "$cache/logs/$name.build.log" | grep -E 'FAILED|error' | head -n 20 >&2
          return 1; }
    cmake --install build >"$cache/logs/$name.install.log" 2>&1
}

# The recipes: each builds its library from the unpacked source in the current folder into $1.

recipe_libzstd() {
    cmakeBuild libzstd "$(fetchSource libzstd)/build/cmake" "$1" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
        -DZSTD_BUILD_STATIC=OFF -DZSTD_BUILD_SHARED=ON -DZSTD_LEGACY_SUPPORT=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
}

recipe_libjpeg_turbo() {
    cmakeBuild libjpeg-turbo "$(fetchSource libjpeg-turbo)" "$1" -DENABLE_STATIC=OFF -DENABLE_SHARED=ON \
        -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DWITH_SIMD=ON
}

# Core, Gui, Widgets and Test, the windows and offscreen platform plugins and the windowsvista style; what the
# program never shows is switched off. Three things need care in 6.4.2: the Windows plugin refers to the
# DirectWrite font database, compiled only with Direct2D (directwrite3 off); Debian's repack leaves out the
# Wintab header its tablet support needs (tabletevent off); and OpenGL goes as configure's -no-opengl takes
# it (INPUT_opengl): the opengl feature alone leaves "dynamicgl" on, and the plugin then refers to OpenGL
# classes that are gone.
recipe_qt6_base() {
    local off=(
        sql network dbus printsupport xml concurrent vulkan
        directwrite3 direct2d tabletevent
        graphicsview graphicseffect mdiarea calendarwidget datetimeedit lcdnumber dial undocommand undostack
        undogroup undoview wizard fontdialog colordialog fontcombobox keysequenceedit splashscreen columnview
        textodfwriter textmarkdownreader textmarkdownwriter pdf gif ico movie
        system_zlib system_png system_jpeg system_freetype system_harfbuzz system_pcre2 icu
    )
    local on=(zstd testlib widgets style_windowsvista accessibility sessionmanager systemtrayicon)
    local features=() f
    for f in "${off[@]}"; do features+=("-DFEATURE_$f=OFF"); done
    for f in "${on[@]}"; do features+=("-DFEATURE_$f=ON"); done
    cmakeBuild qt6-base "$(fetchSource qt6-base)" "$1" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF \
        -DINPUT_opengl=no "${features[@]}"
}

recipe_libsodium() {
    local src
    src=$(fetchSource libsodium)
    (
        cd "$src"
        # Debian's source carries no generated configure script: its build runs autoreconf, and so does this.
        [ -x configure ] || autoreconf -fi >"$cache/logs/libsodium.autoreconf.log" 2>&1 ||
            { tail -n 20 "$cache/logs/libsodium.autoreconf.log" >&2; exit 1; }
        ./configure --host=$host CC=$host-gcc-posix --prefix="$1" --disable-static --enable-shared \
            >"$cache/logs/libsodium.configure.log" 2>&1 ||
            { tail -n 30 "$cache/logs/libsodium.configure.log" >&2; exit 1; }
        make -j"$jobs" >"$cache/logs/libsodium.build.log" 2>&1 ||
            { tail -n 40 "$cache/logs/libsodium.build.log" >&2; exit 1; }
        make install >"$cache/logs/libsodium.install.log" 2>&1
    )
}

# HTTP and HTTPS only, over Schannel: Windows' own TLS and certificate store.
recipe_curl() {
    cmakeBuild curl "$(fetchSource curl)" "$1" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON \
        -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DUSE_NGHTTP2=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DUSE_LIBIDN2=OFF -DENABLE_UNICODE=ON
}

# Order matters: Qt's resources are zstd-compressed, so Qt is built against zstd.
order=(libzstd libjpeg-turbo qt6-base libsodium curl)
declare -A dependsOn=([qt6-base]=libzstd)
compiler=$($host-g++-posix --version | head -n 1)
common=$(declare -f writeToolchain cmakeBuild fetchSource)

# A folder counts only with its manifest, and only while every file matches it.
intact() { [ -f "$1/.manifest" ] && (cd "$1" && sha256sum --quiet --status -c .manifest); }

declare -A keyOf
deps=()
for package in "${order[@]}"; do
    recipe=recipe_${package//-/_}
    key=$({
        echo "$package ${version[$package]} $compiler"
        declare -f "$recipe"
        echo "$common"
        for d in ${dependsOn[$package]:-}; do echo "${keyOf[$d]}"; done
    } | sha256sum | cut -c1-16)
    keyOf[$package]=$key
    out=$cache/$package-$key
    if intact "$out"; then
        log "$package ${version[$package]}: cached"
    else
        [ -e "$out" ] && log "$package: the cached build is incomplete or damaged; building it again"
        rm -rf "$out"
        ensureDebSrc
        log "$package ${version[$package]}: building (log in $cache/logs)"
        started=$(date +%s)
        # A fixed folder, so that the compiler cache recognises a rebuild's sources by their paths.
        work=$cache/work-$package
        rm -rf "$work"
        mkdir -p "$work"
        if ! (cd "$work" && "$recipe" "$out"); then
            rm -rf "$work" "$out"
            log "$package: the build failed"
            exit 1
        fi
        rm -rf "$work"
        (cd "$out" && find . -type f ! -name .manifest -print0 | sort -z | xargs -0 sha256sum >.manifest)
        log "$package: built in $(($(date +%s) - started)) s"
    fi
    deps+=("$out")
done

# One prefix of them all, hard-linked from the libraries' folders, keyed by their keys together.
all=$(for p in "${order[@]}"; do echo "${keyOf[$p]}"; done | sha256sum | cut -c1-16)
prefix=$cache/prefix-$all
if ! intact "$prefix"; then
    rm -rf "$prefix" "$prefix.tmp"
    mkdir -p "$prefix.tmp"
    for d in "${deps[@]}"; do
        cp -al "$d/." "$prefix.tmp/"
        rm -f "$prefix.tmp/.manifest"
    done
    (cd "$prefix.tmp" && find . -type f -print0 | sort -z | xargs -0 sha256sum >.manifest)
    mv "$prefix.tmp" "$prefix"
fi
# Older keys' folders are left to whoever clears the cache; they are never used again.
echo "$prefix"
