# Shared by run.sh and test.sh: the clone's root, the build jobs (TALVOR_JOBS, else every
# core) and a ccache set-up that lets a fresh clone hit the cache of an earlier one.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
jobs=${TALVOR_JOBS:-$(nproc)}
