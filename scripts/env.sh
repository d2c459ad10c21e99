# Sourced by the scripts: the compiler cache lives outside the checkout so that
# a fresh clone reuses it.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/zdr-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export CCACHE_NOHASHDIR=1
mkdir -p "$CCACHE_DIR" 2>/dev/null || { export CCACHE_DIR=$HOME/.cache/zdr-ccache; mkdir -p "$CCACHE_DIR"; }
export LANG=${LANG:-C.UTF-8}
