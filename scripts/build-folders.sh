# Sourced by the scripts that build. A build folder remembers the source
# folder it was configured for; in a tree copied or moved elsewhere CMake
# refuses it ("The current CMakeCache.txt directory ... is different"), so
# such a folder's configuration is forgotten and made afresh.

# forget_moved_build FOLDER [SOURCE]: removes FOLDER's cache when it was
# configured for another source folder than SOURCE (the current folder).
forget_moved_build() {
  local folder=$1 source cache=$1/CMakeCache.txt home
  source=$(cd "${2:-.}" && pwd -P)
  [ -f "$cache" ] || return 0
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  [ -z "$home" ] || [ "$(cd "$home" 2>/dev/null && pwd -P)" = "$source" ] && return 0
  echo "$folder was configured for $home: configuring it afresh for $source" >&2
  rm -rf "$cache" "$folder/CMakeFiles"
}

# configure_preset PRESET [FOLDER]: configures the preset (in its own
# folder build/PRESET unless another is given).
configure_preset() {
  local preset=$1 folder=${2:-build/$1}
  forget_moved_build "$folder"
  cmake --preset "$preset" -B "$folder"
}
